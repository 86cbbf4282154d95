#include "os/biometric.h"
#include "shell/app.h"
#include "shell/platform_services.h"

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

std::string text(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply from(const std::optional<std::string>& error) {
  return error ? Reply::err(*error) : Reply::ok(nullptr);
}

class BiometricService final : public Service {
 public:
  std::string name() const override { return "biometric"; }
  bool handle(ServiceCall& c) override {
    auto& b = os::biometric();
    std::string domain = text(c.args, "domain"), key = text(c.args, "name");
    if (c.operation == "status") {
      auto s = b.status();
      json out = {{"isAvailable", s.available}, {"biometryType", s.biometry_type}};
      if (!s.error.empty()) {
        out["error"] = s.error;
        out["errorCode"] = s.error_code;
      }
      c.reply(Reply::ok(out));
    } else if (c.operation == "authenticate") {
      c.reply(from(b.authenticate(text(c.args, "reason"))));
    } else if (c.operation == "has_data") {
      c.reply(Reply::ok(b.has_data(domain, key)));
    } else if (c.operation == "get_data") {
      std::string data;
      auto error = b.get_data(domain, key, data);
      c.reply(error ? Reply::err(*error)
                    : Reply::ok(json{{"domain", domain}, {"name", key}, {"data", data}}));
    } else if (c.operation == "set_data") {
      c.reply(from(b.set_data(domain, key, text(c.args, "data"))));
    } else if (c.operation == "remove_data") {
      c.reply(from(b.remove_data(domain, key)));
    } else {
      return false;
    }
    return true;
  }
};

// Registered so the pages find it, granted nothing: the pages use the web
// view's own clipboard.
class ClipboardService final : public Service {
 public:
  std::string name() const override { return "clipboard"; }
  bool handle(ServiceCall&) override { return false; }
};

}  // namespace

std::unique_ptr<Service> make_biometric_service() {
  return std::make_unique<BiometricService>();
}
std::unique_ptr<Service> make_clipboard_service() {
  return std::make_unique<ClipboardService>();
}

}  // namespace vantory::shell
