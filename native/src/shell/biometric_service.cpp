#include "lib/core/route_table.h"
#include "os/biometric.h"
#include "shell/app.h"
#include "shell/platform_services.h"

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

// A text argument; absent or null reads as "".
Expected<std::string> text(const ServiceCall& c, const char* key) {
  auto v = args::optional_text(c, key);
  if (!v) return Err{v.error()};
  return v->value_or("");
}

Reply from(const Expected<void>& done) {
  return done ? Reply::ok(nullptr) : Reply::err(done.error());
}

class BiometricService final : public Service {
 public:
  std::string name() const override { return "biometric"; }
  bool handle(ServiceCall& c) override {
    const auto* r = find_route<Reply (*)(ServiceCall&)>(kRoutes, c.operation);
    if (!r) return false;
    c.reply(r->handler(c));
    return true;
  }

 private:
  static Reply status(ServiceCall&) {
    auto s = os::biometric().status();
    json out = {{"isAvailable", s.available}, {"biometryType", s.biometry_type}};
    if (!s.error.empty()) {
      out["error"] = s.error;
      out["errorCode"] = s.error_code;
    }
    return Reply::ok(out);
  }
  static Reply authenticate(ServiceCall& c) {
    auto reason = text(c, "reason");
    if (!reason) return Reply::err(reason.error());
    return from(os::biometric().authenticate(*reason));
  }
  // The operations on one stored item: its domain and name first.
  template <Reply (*Body)(ServiceCall&, const std::string&, const std::string&)>
  static Reply on_item(ServiceCall& c) {
    auto domain = text(c, "domain");
    if (!domain) return Reply::err(domain.error());
    auto key = text(c, "name");
    if (!key) return Reply::err(key.error());
    return Body(c, *domain, *key);
  }
  static Reply has_data(ServiceCall&, const std::string& domain, const std::string& key) {
    return Reply::ok(os::biometric().has_data(domain, key));
  }
  static Reply get_data(ServiceCall&, const std::string& domain, const std::string& key) {
    auto data = os::biometric().get_data(domain, key);
    if (!data) return Reply::err(data.error());
    return Reply::ok(json{{"domain", domain}, {"name", key}, {"data", *data}});
  }
  static Reply set_data(ServiceCall& c, const std::string& domain, const std::string& key) {
    auto data = text(c, "data");
    if (!data) return Reply::err(data.error());
    return from(os::biometric().set_data(domain, key, *data));
  }
  static Reply remove_data(ServiceCall&, const std::string& domain, const std::string& key) {
    return from(os::biometric().remove_data(domain, key));
  }

  static constexpr Route<Reply (*)(ServiceCall&)> kRoutes[] = {
      {"status", status},
      {"authenticate", authenticate},
      {"has_data", on_item<has_data>},
      {"get_data", on_item<get_data>},
      {"set_data", on_item<set_data>},
      {"remove_data", on_item<remove_data>},
  };
};

}  // namespace

std::unique_ptr<Service> make_biometric_service() {
  return std::make_unique<BiometricService>();
}

}  // namespace vantory::shell
