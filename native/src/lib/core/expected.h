// A value or one line of error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantory {

// Carries a function's outcome by return value, as either a result or an error text. Returning an
// Err selects the failure side and returning a plain value the success side; callers test ok() or
// the bool before reading either.
struct Err {
  std::string text;
};

template <typename T>
class Expected {
 public:
  // Alternatives are chosen by index, not by type, because in Expected<std::string> both are
  // strings.
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Err e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // std::get throws std::bad_variant_access when an error is held; error() does the same on
  // success.
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

// Success with no value, or one line of error text.
template <>
class Expected<void> {
 public:
  Expected() = default;
  Expected(Err e) : error_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success; unlike the general template, this one does not throw.
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace vantory
