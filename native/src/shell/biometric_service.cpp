/*
 * Serves the pages' `biometric` calls by passing them to an operating system layer that is chosen
 * from the configuration at initialization. The route table picks a method by operation name; the
 * method reads its arguments, replies with an error at the first bad one, and otherwise turns the
 * layer's result into the reply. Initialization has to come before the first call, because the
 * methods use the layer without checking for null.
 */
#include "os/biometric.h"
#include "shell/app.h"
#include "shell/platform_services.h"

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

// Success carries no value, so the page receives null; a failure passes the layer's error on
// unchanged.
Reply from(const Expected<void>& done) {
  return done ? Reply::ok(nullptr) : Reply::err(done.error());
}

class BiometricService final : public Service {
 public:
  std::string name() const override { return "biometric"; }
  bool handle(ServiceCall& c) override { return route<BiometricService>(*this, kRoutes, c); }

  // One layer for the life of the process: a test layer's vault lives as long.
  bool initialize(Application& app) override {
    layer_ = os::make_biometric(app.context().config.test.biometric);
    return true;
  }

 private:
  void status(ServiceCall& c) {
    auto s = layer_->status();
    json out = {{"isAvailable", s.available}, {"biometryType", s.biometry_type}};
    // An unavailable sensor is still a successful reply. The two error keys appear together and
    // depend on the text alone: a code without a text is not sent.
    if (!s.error.empty()) {
      out["error"] = s.error;
      out["errorCode"] = s.error_code;
    }
    c.reply(Reply::ok(out));
  }
  void authenticate(ServiceCall& c) {
    auto reason = args::text_or(c, "reason", "");
    if (!reason) return c.reply(Reply::err(reason.error()));
    c.reply(from(layer_->authenticate(*reason)));
  }
  // The operations on one stored item: its domain and name first.
  using OnItem = Reply (*)(os::Biometric&, ServiceCall&, const std::string& domain,
                           const std::string& key);
  // The body is a template argument, so every instance is an ordinary member function that fits
  // the route table. The domain is read before the name: when both are bad, the page sees the
  // domain's error. A body returns its reply instead of sending it, which keeps one reply per
  // call.
  template <OnItem Body>
  void on_item(ServiceCall& c) {
    auto domain = args::text_or(c, "domain", "");
    if (!domain) return c.reply(Reply::err(domain.error()));
    auto key = args::text_or(c, "name", "");
    if (!key) return c.reply(Reply::err(key.error()));
    c.reply(Body(*layer_, c, *domain, *key));
  }
  static Reply has_data(os::Biometric& layer, ServiceCall&, const std::string& domain,
                        const std::string& key) {
    return Reply::ok(layer.has_data(domain, key));
  }
  static Reply get_data(os::Biometric& layer, ServiceCall& c, const std::string& domain,
                        const std::string& key) {
    // Read before the layer is asked, so a bad reason ends the call without touching the stored
    // item.
    auto reason = args::text_or(c, "reason", "");
    if (!reason) return Reply::err(reason.error());
    auto data = layer.get_data(domain, key, *reason);
    if (!data) return Reply::err(data.error());
    return Reply::ok(json{{"domain", domain}, {"name", key}, {"data", *data}});
  }
  static Reply set_data(os::Biometric& layer, ServiceCall& c, const std::string& domain,
                        const std::string& key) {
    auto data = args::text_or(c, "data", "");
    if (!data) return Reply::err(data.error());
    return from(layer.set_data(domain, key, *data));
  }
  static Reply remove_data(os::Biometric& layer, ServiceCall&, const std::string& domain,
                           const std::string& key) {
    return from(layer.remove_data(domain, key));
  }

  static constexpr ServiceRoute<BiometricService> kRoutes[] = {
      {"status", &BiometricService::status},
      {"authenticate", &BiometricService::authenticate},
      {"has_data", &BiometricService::on_item<has_data>},
      {"get_data", &BiometricService::on_item<get_data>},
      {"set_data", &BiometricService::on_item<set_data>},
      {"remove_data", &BiometricService::on_item<remove_data>},
  };

  // Null until `initialize` has run.
  std::unique_ptr<os::Biometric> layer_;
};

}  // namespace

std::unique_ptr<Service> make_biometric_service() {
  return std::make_unique<BiometricService>();
}

}  // namespace vantory::shell
