// A mutex that remembers when a holder failed while holding it.
//
// A thread that leaves the lock by unwinding (a panic or any other exception
// passing through its guard) marks the mutex poisoned: the data it guarded may
// be half-changed. `lock_checked` then refuses with kPoisonedLockText. The
// plain `lock`/`unlock` still work, so std::lock_guard and std::unique_lock
// can hold it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "lib/core/expected.h"

namespace vantory {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonMutex {
 public:
  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  void lock() {
    mutex_.lock();
    exceptions_at_lock_ = std::uncaught_exceptions();
  }

  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    exceptions_at_lock_ = std::uncaught_exceptions();
    return true;
  }

  void unlock() {
    // More exceptions in flight than when the lock was taken: the holder is
    // being unwound.
    if (std::uncaught_exceptions() > exceptions_at_lock_) {
      poisoned_.store(true, std::memory_order_release);
    }
    mutex_.unlock();
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void clear_poison() { poisoned_.store(false, std::memory_order_release); }

  // The held lock, or kPoisonedLockText (and the lock released) when a former
  // holder failed inside.
  Expected<std::unique_lock<PoisonMutex>> lock_checked() {
    std::unique_lock<PoisonMutex> guard(*this);
    if (poisoned()) return Err{kPoisonedLockText};
    return guard;
  }

 private:
  std::mutex mutex_;
  int exceptions_at_lock_ = 0;
  std::atomic<bool> poisoned_{false};
};

}  // namespace vantory
