// RAII owners for GObject references and g_free'd memory.
#pragma once

#include <glib-object.h>

#include <utility>

namespace vantory::shell {

// Owns at most one reference; null is a valid, empty state.
template <typename T>
class GPtr {
 public:
  GPtr() = default;
  // Takes ownership of one reference.
  explicit GPtr(T* p) : p_(p) {}
  GPtr(const GPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GPtr(GPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Taking the argument by value serves copy and move alike, and self-assignment too: the old
  // reference leaves with `o`.
  GPtr& operator=(GPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GPtr() {
    if (p_) g_object_unref(p_);
  }
  // For a borrowed pointer: adds a reference of its own, where the constructor would take over the
  // caller's.
  static GPtr ref(T* p) { return GPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  T* get() const { return p_; }
  // The caller must now unref the object.
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Not copyable, since two owners would free the same memory twice.
class GChars {
 public:
  explicit GChars(gchar* p = nullptr) : p_(p) {}
  GChars(const GChars&) = delete;
  GChars& operator=(const GChars&) = delete;
  ~GChars() { g_free(p_); }
  const gchar* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  gchar* p_;
};

}  // namespace vantory::shell
