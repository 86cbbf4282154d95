// One table per service: operation name → handler. The operations a service
// lists and the ones it handles are the same rows, so they cannot drift apart.
#pragma once

#include <span>
#include <string_view>

namespace vantory {

template <typename Handler>
struct Route {
  std::string_view name;
  Handler handler;
};

// The row of `name`, or null when the table has none.
template <typename Handler>
const Route<Handler>* find_route(std::span<const Route<Handler>> routes, std::string_view name) {
  for (const auto& r : routes) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

}  // namespace vantory
