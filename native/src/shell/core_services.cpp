/*
 * Answers page calls about the application's identity, its events, the end of the process and
 * autostart. Every service pairs a name with a static route table, through which a call reaches a
 * method that checks its arguments, acts through the application or the autostart functions, and
 * replies. The services share no state of their own; the factories at the end hand them out as
 * owned `Service` pointers.
 */
#include "shell/core_services.h"

#include "shell/app.h"

#include <algorithm>

#include "lib/autostart/autostart_commands.h"

namespace vantory::shell {

namespace {

using nlohmann::ordered_json;

class AppService final : public Service {
 public:
  std::string name() const override { return "app"; }
  bool handle(ServiceCall& c) override { return route<AppService>(*this, kRoutes, c); }

 private:
  void version(ServiceCall& c) {
    c.reply(Reply::ok(c.app->context().package_info.version.to_string()));
  }
  void app_name(ServiceCall& c) { c.reply(Reply::ok(c.app->context().package_info.name)); }

  static constexpr ServiceRoute<AppService> kRoutes[] = {
      {"version", &AppService::version},
      {"name", &AppService::app_name},
  };
};

class EventService final : public Service {
 public:
  std::string name() const override { return "event"; }
  bool handle(ServiceCall& c) override { return route<EventService>(*this, kRoutes, c); }

 private:
  void emit(ServiceCall& c) {
    auto event = args::text(c, "event");
    if (!event) return c.reply(Reply::err(event.error()));
    // Checked before the payload is read, so a bad name is refused with nothing emitted.
    if (!valid_event_name(*event)) {
      return c.reply(Reply::err("invalid event name `" + *event +
                                "`: letters, digits, \"-\", \"/\", \":\" and \"_\" only"));
    }
    auto payload = args::optional_json(c, "payload");
    if (!payload) return c.reply(Reply::err(payload.error()));
    // An absent payload is emitted as JSON null.
    json value = payload->value_or(json(nullptr));
    // Both `emit` and `emit_to` are routed here, and the operation name tells them apart. A new
    // alias in the table would take the targeted branch unless it is added to this test.
    if (c.operation == "emit") {
      c.app->emit(*event, value);
    } else {
      auto target = args::optional_text(c, "target");
      if (!target) return c.reply(Reply::err(target.error()));
      // A missing target is passed on as an empty label, not refused here.
      c.app->emit_to(target->value_or(""), *event, value);
    }
    c.reply(Reply::ok(nullptr));
  }
  // Listeners live in the page; nothing to keep natively.
  void listen(ServiceCall& c) { c.reply(Reply::ok(nullptr)); }

  static constexpr ServiceRoute<EventService> kRoutes[] = {
      {"emit", &EventService::emit},
      {"emit_to", &EventService::emit},
      {"listen", &EventService::listen},
      {"unlisten", &EventService::listen},
  };
};

class ProcessService final : public Service {
 public:
  std::string name() const override { return "process"; }
  bool handle(ServiceCall& c) override { return route<ProcessService>(*this, kRoutes, c); }

 private:
  // A code that is no 32-bit integer is refused; the process goes on.
  void exit(ServiceCall& c) {
    auto code = args::i32_or(c, "code", 0);
    if (!code) return c.reply(Reply::err(code.error()));
    // The reply goes out before the exit is requested, because once the process starts to end a
    // later reply might not reach the page.
    c.reply(Reply::ok(nullptr));
    c.app->request_exit(*code);
  }
  void restart(ServiceCall& c) {
    // Replies first for the same reason as `exit`.
    c.reply(Reply::ok(nullptr));
    c.app->request_restart();
  }

  static constexpr ServiceRoute<ProcessService> kRoutes[] = {
      {"exit", &ProcessService::exit},
      {"restart", &ProcessService::restart},
  };
};

// The same entry as the native autostart commands.
class AutostartService final : public Service {
 public:
  // The flag is worked out once, from whole arguments: a list holding `--minimized` gives true,
  // while an empty list or `--minimized=1` gives false.
  explicit AutostartService(std::vector<std::string> args)
      : minimized_(std::find(args.begin(), args.end(), "--minimized") != args.end()) {}
  std::string name() const override { return "autostart"; }
  bool handle(ServiceCall& c) override { return route<AutostartService>(*this, kRoutes, c); }

 private:
  void enable(ServiceCall& c) { answer_done(c, update_autostart(true, minimized_)); }
  // The flag goes along when disabling too, since one function serves both directions.
  void disable(ServiceCall& c) { answer_done(c, update_autostart(false, minimized_)); }
  void is_enabled(ServiceCall& c) {
    auto r = is_autostart_enabled();
    // The condition tests whether the query succeeded, not its answer: autostart being off is a
    // successful reply of false, and an error is sent when the state could not be read.
    c.reply(r ? Reply::ok(*r) : Reply::err(r.error()));
  }
  // The bool inside a successful result is dropped, so the page gets null for true and false alike
  // and has to call `is_enabled` to learn the state.
  static void answer_done(ServiceCall& c, const Expected<bool>& r) {
    c.reply(r ? Reply::ok(nullptr) : Reply::err(r.error()));
  }

  static constexpr ServiceRoute<AutostartService> kRoutes[] = {
      {"enable", &AutostartService::enable},
      {"disable", &AutostartService::disable},
      {"is_enabled", &AutostartService::is_enabled},
  };
  bool minimized_;
};

}  // namespace

// Takes the arguments by value; the service keeps just the flag derived from them, so later
// changes to the caller's list have no effect.
std::unique_ptr<Service> make_autostart_service(std::vector<std::string> args) {
  return std::make_unique<AutostartService>(std::move(args));
}

std::unique_ptr<Service> make_app_service() {
  return std::make_unique<AppService>();
}
std::unique_ptr<Service> make_event_service() {
  return std::make_unique<EventService>();
}
std::unique_ptr<Service> make_process_service() {
  return std::make_unique<ProcessService>();
}

}  // namespace vantory::shell
