#include "os/biometric.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace vantory::os {

namespace {

constexpr const char* kNotAvailable = "biometryNotAvailable";

class Unavailable final : public Biometric {
 public:
  BiometricStatus status() override {
    return {false, 0, "No biometric verification is available on this device", kNotAvailable};
  }
  std::optional<std::string> authenticate(const std::string&) override { return kNotAvailable; }
  std::optional<std::string> set_data(const std::string&, const std::string&,
                                      const std::string&) override {
    return kNotAvailable;
  }
  std::optional<std::string> get_data(const std::string&, const std::string&,
                                      std::string&) override {
    return kNotAvailable;
  }
  bool has_data(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> remove_data(const std::string&, const std::string&) override {
    return kNotAvailable;
  }
};

class TestBiometric final : public Biometric {
 public:
  explicit TestBiometric(std::string mode) : mode_(std::move(mode)) {}
  BiometricStatus status() override { return {true, 1, "", ""}; }
  std::optional<std::string> authenticate(const std::string&) override {
    if (mode_ == "cancel") return "userCancel";
    if (mode_ == "fail") return "authenticationFailed";
    return std::nullopt;
  }
  std::optional<std::string> set_data(const std::string& domain, const std::string& name,
                                      const std::string& data) override {
    if (mode_ == "storage-fail") return "Failed to store the data in the credential vault";
    std::lock_guard lock(mutex_);
    vault_[{domain, name}] = data;
    return std::nullopt;
  }
  std::optional<std::string> get_data(const std::string& domain, const std::string& name,
                                      std::string& data) override {
    std::lock_guard lock(mutex_);
    auto it = vault_.find({domain, name});
    if (it == vault_.end()) return "No data stored for " + domain + "/" + name;
    data = it->second;
    return std::nullopt;
  }
  bool has_data(const std::string& domain, const std::string& name) override {
    std::lock_guard lock(mutex_);
    return vault_.count({domain, name}) > 0;
  }
  std::optional<std::string> remove_data(const std::string& domain,
                                         const std::string& name) override {
    std::lock_guard lock(mutex_);
    vault_.erase({domain, name});
    return std::nullopt;
  }

 private:
  std::string mode_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> vault_;
};

}  // namespace

Biometric& biometric() {
  static std::unique_ptr<Biometric> layer = [] {
    const char* mode = std::getenv("VANTORY_TEST_BIOMETRIC");
    std::string m = mode ? mode : "";
    if (m == "approve" || m == "cancel" || m == "fail" || m == "storage-fail") {
      return std::unique_ptr<Biometric>(new TestBiometric(m));
    }
    return std::unique_ptr<Biometric>(new Unavailable());
  }();
  return *layer;
}

}  // namespace vantory::os
