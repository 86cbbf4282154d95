// User verification with a credential vault. No biometric hardware is used on
// this platform: the layer reports "not available". Test runs choose an outcome
// (approve, cancel, fail or storage-fail, the test mode's biometric); the vault
// then lives in memory for the life of its layer, never on disk.
#pragma once

#include <memory>
#include <string>

#include "lib/core/expected.h"

namespace vantory::os {

struct BiometricStatus {
  bool available = false;
  int biometry_type = 0;  // 0 none, 1 touch, 2 face
  std::string error;      // why it is not available
  std::string error_code;
};

class Biometric {
 public:
  virtual ~Biometric() = default;
  virtual BiometricStatus status() = 0;
  // Ok when the user was verified, else an error code ("userCancel",
  // "authenticationFailed", "biometryNotAvailable").
  virtual Expected<void> authenticate(const std::string& reason) = 0;
  virtual Expected<void> set_data(const std::string& domain, const std::string& name,
                                  const std::string& data) = 0;
  // The stored data, handed out once the user is verified with the reason shown.
  virtual Expected<std::string> get_data(const std::string& domain, const std::string& name,
                                         const std::string& reason) = 0;
  virtual bool has_data(const std::string& domain, const std::string& name) = 0;
  virtual Expected<void> remove_data(const std::string& domain, const std::string& name) = 0;
};

// The layer of a run: the test layer in `test_mode` (a mode as above), or the
// platform's for "".
std::unique_ptr<Biometric> make_biometric(const std::string& test_mode);

// The layer of a test run in the given mode (approve, cancel, fail or storage-fail).
std::unique_ptr<Biometric> make_test_biometric(std::string mode);

}  // namespace vantory::os
