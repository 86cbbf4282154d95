// Process-wide state kept by type: each feature registers its own record once
// and finds it again by its type, so the application never names a feature.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace vantory {

class ManagedState {
 public:
  // Registers the record of type T; false (nothing kept) when one is already
  // registered. `on_release` runs once in release(), newest record first.
  template <typename T>
  bool manage(std::shared_ptr<T> value,
              std::function<void(const std::shared_ptr<T>&)> on_release = {}) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e.type == std::type_index(typeid(T))) return false;
    }
    std::function<void()> release;
    if (on_release) release = [on_release = std::move(on_release), value] { on_release(value); };
    entries_.push_back({std::type_index(typeid(T)), std::move(value), std::move(release)});
    return true;
  }

  // The record of type T, or null when none is registered.
  template <typename T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e.type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(e.value);
    }
    return nullptr;
  }

  // Runs the release steps (once); the records stay registered.
  void release() {
    std::vector<std::function<void()>> steps;
    {
      std::lock_guard lock(mutex_);
      for (auto& e : entries_) {
        if (e.release) steps.push_back(std::exchange(e.release, {}));
      }
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
    std::function<void()> release;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace vantory
