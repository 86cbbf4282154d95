// A service of the shell that pages call as "plugin:<service>|<operation>".
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>

#include "lib/core/dispatcher.h"
#include "lib/core/route_table.h"

namespace vantory::shell {

class Application;

struct ServiceCall {
  std::string service;
  std::string operation;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  std::string window;
  Application* app = nullptr;
  ReplyFn reply;

  // Decoded with the commands' decoders (args::text(call, "path"), …).
  operator ArgumentsView() const { return {operation, args}; }
};

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;
  // Answers the call (now or later). False: the service has no such operation.
  virtual bool handle(ServiceCall& call) = 0;
  // The page script this service injects, if any.
  virtual std::string page_script() const { return {}; }
  // Runs while the application is built, in registration order, before any
  // window exists. False: this process has nothing more to do and ends with 0.
  virtual bool initialize(Application&) { return true; }
  // Runs in the exit step, before the clean-up.
  virtual void on_exit() {}
};

// A service's handler of one operation, and its table: `bool handle(ServiceCall& c) override
// { return route<MyService>(*this, kRoutes, c); }` with
// `static constexpr ServiceRoute<MyService> kRoutes[] = {{"op", &MyService::op}, …};`.
template <typename Self>
using ServiceRoute = Route<void (Self::*)(ServiceCall&)>;

// Routes a call through a service's table; false when the operation is not one of its rows.
template <typename Self>
bool route(Self& self, std::span<const ServiceRoute<Self>> routes, ServiceCall& c) {
  const auto* r = find_route(routes, c.operation);
  if (!r) return false;
  (self.*(r->handler))(c);
  return true;
}

// "plugin:fs|read_file" → {"fs", "read_file"}; false when the name is no service call.
bool split_service_call(const std::string& name, std::string& service, std::string& operation);

// The routing failures of the shell.
std::string service_not_found(const std::string& service);
std::string operation_not_found(const std::string& service, const std::string& operation);

}  // namespace vantory::shell
