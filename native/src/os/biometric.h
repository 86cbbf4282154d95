// User verification with a credential vault. No biometric hardware is used on
// this platform: the layer reports "not available". Test runs choose an outcome
// with VANTORY_TEST_BIOMETRIC = approve | cancel | fail | storage-fail; the
// vault then lives in memory for the life of the process, never on disk.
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

// The process's layer, chosen once from the environment.
Biometric& biometric();

// The layer of a test run in the given mode (approve, cancel, fail or storage-fail).
std::unique_ptr<Biometric> make_test_biometric(std::string mode);

}  // namespace vantory::os
