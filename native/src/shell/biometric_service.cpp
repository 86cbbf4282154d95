#include "os/biometric.h"
#include "shell/app.h"
#include "shell/platform_services.h"

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

Reply from(const Expected<void>& done) {
  return done ? Reply::ok(nullptr) : Reply::err(done.error());
}

class BiometricService final : public Service {
 public:
  std::string name() const override { return "biometric"; }
  bool handle(ServiceCall& c) override { return route<BiometricService>(*this, kRoutes, c); }

 private:
  void status(ServiceCall& c) {
    auto s = os::biometric().status();
    json out = {{"isAvailable", s.available}, {"biometryType", s.biometry_type}};
    if (!s.error.empty()) {
      out["error"] = s.error;
      out["errorCode"] = s.error_code;
    }
    c.reply(Reply::ok(out));
  }
  void authenticate(ServiceCall& c) {
    auto reason = args::text_or(c, "reason", "");
    if (!reason) return c.reply(Reply::err(reason.error()));
    c.reply(from(os::biometric().authenticate(*reason)));
  }
  // The operations on one stored item: its domain and name first.
  using OnItem = Reply (*)(ServiceCall&, const std::string& domain, const std::string& key);
  template <OnItem Body>
  void on_item(ServiceCall& c) {
    auto domain = args::text_or(c, "domain", "");
    if (!domain) return c.reply(Reply::err(domain.error()));
    auto key = args::text_or(c, "name", "");
    if (!key) return c.reply(Reply::err(key.error()));
    c.reply(Body(c, *domain, *key));
  }
  static Reply has_data(ServiceCall&, const std::string& domain, const std::string& key) {
    return Reply::ok(os::biometric().has_data(domain, key));
  }
  static Reply get_data(ServiceCall& c, const std::string& domain, const std::string& key) {
    auto reason = args::text_or(c, "reason", "");
    if (!reason) return Reply::err(reason.error());
    auto data = os::biometric().get_data(domain, key, *reason);
    if (!data) return Reply::err(data.error());
    return Reply::ok(json{{"domain", domain}, {"name", key}, {"data", *data}});
  }
  static Reply set_data(ServiceCall& c, const std::string& domain, const std::string& key) {
    auto data = args::text_or(c, "data", "");
    if (!data) return Reply::err(data.error());
    return from(os::biometric().set_data(domain, key, *data));
  }
  static Reply remove_data(ServiceCall&, const std::string& domain, const std::string& key) {
    return from(os::biometric().remove_data(domain, key));
  }

  static constexpr ServiceRoute<BiometricService> kRoutes[] = {
      {"status", &BiometricService::status},
      {"authenticate", &BiometricService::authenticate},
      {"has_data", &BiometricService::on_item<has_data>},
      {"get_data", &BiometricService::on_item<get_data>},
      {"set_data", &BiometricService::on_item<set_data>},
      {"remove_data", &BiometricService::on_item<remove_data>},
  };
};

}  // namespace

std::unique_ptr<Service> make_biometric_service() {
  return std::make_unique<BiometricService>();
}

}  // namespace vantory::shell
