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
  bool handle(ServiceCall& c) override {
    const auto& ctx = c.app->context();
    if (c.operation == "version") {
      c.reply(Reply::ok(ctx.package_info.version.to_string()));
    } else if (c.operation == "name") {
      c.reply(Reply::ok(ctx.package_info.name));
    } else {
      return false;
    }
    return true;
  }
};

class EventService final : public Service {
 public:
  std::string name() const override { return "event"; }
  bool handle(ServiceCall& c) override {
    if (c.operation == "emit" || c.operation == "emit_to") {
      if (!c.args.contains("event") || !c.args["event"].is_string()) {
        c.reply(Reply::err("invalid args `event` for command `" + c.operation +
                           "`: missing event name"));
        return true;
      }
      std::string event = c.args["event"].get<std::string>();
      if (!valid_event_name(event)) {
        c.reply(Reply::err("invalid event name `" + event +
                           "`: letters, digits, \"-\", \"/\", \":\" and \"_\" only"));
        return true;
      }
      json payload = c.args.value("payload", json(nullptr));
      if (c.operation == "emit") {
        c.app->emit(event, payload);
      } else {
        c.app->emit_to(c.args.value("target", std::string()), event, payload);
      }
      c.reply(Reply::ok(nullptr));
    } else if (c.operation == "listen" || c.operation == "unlisten") {
      // Listeners live in the page; nothing to keep natively.
      c.reply(Reply::ok(nullptr));
    } else {
      return false;
    }
    return true;
  }
};

class ProcessService final : public Service {
 public:
  std::string name() const override { return "process"; }
  bool handle(ServiceCall& c) override {
    if (c.operation == "exit") {
      int code = 0;
      if (c.args.contains("code") && c.args["code"].is_number_integer()) {
        code = c.args["code"].get<int>();
      }
      c.reply(Reply::ok(nullptr));
      c.app->request_exit(code);
    } else if (c.operation == "restart") {
      c.reply(Reply::ok(nullptr));
      c.app->request_restart();
    } else {
      return false;
    }
    return true;
  }
};

// The same entry as the native autostart commands.
class AutostartService final : public Service {
 public:
  explicit AutostartService(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string name() const override { return "autostart"; }
  bool handle(ServiceCall& c) override {
    bool minimized = std::find(args_.begin(), args_.end(), "--minimized") != args_.end();
    Expected<bool> r = Err{""};
    if (c.operation == "enable") {
      r = update_autostart(true, minimized);
    } else if (c.operation == "disable") {
      r = update_autostart(false, minimized);
    } else if (c.operation == "is_enabled") {
      r = is_autostart_enabled();
    } else {
      return false;
    }
    if (!r) {
      c.reply(Reply::err(r.error()));
    } else {
      c.reply(c.operation == "is_enabled" ? Reply::ok(*r) : Reply::ok(nullptr));
    }
    return true;
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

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
