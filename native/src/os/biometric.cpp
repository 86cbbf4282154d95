/*
 * Provides two implementations of the biometric interface and the factory that picks between them.
 * One refuses to verify or store; the other plays a user's response according to a mode string and
 * keeps its data in memory. An empty mode selects the refusing one, so callers work with the same
 * interface either way.
 */
#include "os/biometric.h"

#include <map>
#include <memory>
#include <mutex>

namespace vantory::os {

namespace {

// Used both in the status and as the error of the refused calls, so callers can match on one code.
constexpr const char* kNotAvailable = "biometryNotAvailable";

class Unavailable final : public Biometric {
 public:
  BiometricStatus status() override {
    return {false, 0, "No biometric verification is available on this device", kNotAvailable};
  }
  Expected<void> authenticate(const std::string&) override { return Err{kNotAvailable}; }
  Expected<void> set_data(const std::string&, const std::string&, const std::string&) override {
    return Err{kNotAvailable};
  }
  Expected<std::string> get_data(const std::string&, const std::string&,
                                 const std::string&) override {
    return Err{kNotAvailable};
  }
  // A bool has no room for an error, so the answer is that nothing is stored.
  bool has_data(const std::string&, const std::string&) override { return false; }
  Expected<void> remove_data(const std::string&, const std::string&) override {
    return Err{kNotAvailable};
  }
};

// The mode is fixed at construction and read without the lock; the mutex guards the vault. A mode
// that no method compares against acts as a user who verifies successfully. Stored data lasts as
// long as the object.
class TestBiometric final : public Biometric {
 public:
  explicit TestBiometric(std::string mode) : mode_(std::move(mode)) {}
  // Reports available in each mode, so "cancel" and "fail" show up at authenticate and not before.
  BiometricStatus status() override { return {true, 1, "", ""}; }
  Expected<void> authenticate(const std::string&) override {
    if (mode_ == "cancel") return Err{"userCancel"};
    if (mode_ == "fail") return Err{"authenticationFailed"};
    return {};
  }
  Expected<void> set_data(const std::string& domain, const std::string& name,
                          const std::string& data) override {
    // Returns before the vault is touched, so an earlier value under the same key survives.
    if (mode_ == "storage-fail") return Err{"Failed to store the data in the credential vault"};
    std::lock_guard lock(mutex_);
    vault_[{domain, name}] = data;
    return {};
  }
  Expected<std::string> get_data(const std::string& domain, const std::string& name,
                                 const std::string& reason) override {
    // The vault hands nothing out to a user who was not verified.
    if (auto verified = authenticate(reason); !verified) return Err{verified.error()};
    // Locked after verification, so in "cancel" mode the caller gets "userCancel" whether or not
    // the data exists.
    std::lock_guard lock(mutex_);
    auto it = vault_.find({domain, name});
    if (it == vault_.end()) return Err{"No data stored for " + domain + "/" + name};
    return it->second;
  }
  bool has_data(const std::string& domain, const std::string& name) override {
    std::lock_guard lock(mutex_);
    // Answers without verifying the user, since it reveals that an item exists but not its
    // content.
    return vault_.count({domain, name}) > 0;
  }
  Expected<void> remove_data(const std::string& domain, const std::string& name) override {
    std::lock_guard lock(mutex_);
    // Erasing a missing key does nothing, so removal succeeds either way.
    vault_.erase({domain, name});
    return {};
  }

 private:
  std::string mode_;
  std::mutex mutex_;
  // The pair keeps both parts apart: ("a", "b/c") and ("a/b", "c") are different entries, though
  // the message for missing data prints them alike.
  std::map<std::pair<std::string, std::string>, std::string> vault_;
};

}  // namespace

std::unique_ptr<Biometric> make_test_biometric(std::string mode) {
  return std::make_unique<TestBiometric>(std::move(mode));
}

std::unique_ptr<Biometric> make_biometric(const std::string& test_mode) {
  if (!test_mode.empty()) return make_test_biometric(test_mode);
  return std::make_unique<Unavailable>();
}

}  // namespace vantory::os
