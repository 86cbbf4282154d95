/*
 * Checks the test-mode biometric layer, whose mode string decides how verification or storage
 * turns out. Data is stored, looked up and then requested, so a refusal can be told apart from
 * data that was never there.
 */
#include "os/biometric.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(Biometric, TestModeHandsStoredDataOutOnlyToAVerifiedUser) {
  struct Case {
    const char* mode;
    bool given;
    const char* error;
  };
  for (const Case& c : {Case{"approve", true, ""}, Case{"cancel", false, "userCancel"},
                        Case{"fail", false, "authenticationFailed"}}) {
    auto layer = os::make_test_biometric(c.mode);
    // Storing and checking for data succeed even in the modes that refuse the user; only get_data
    // depends on verification.
    ASSERT_TRUE(layer->set_data("com.example", "vault_pin", "2580")) << c.mode;
    EXPECT_TRUE(layer->has_data("com.example", "vault_pin")) << c.mode;
    auto data = layer->get_data("com.example", "vault_pin", "Unlock");
    // Stops here on a mismatch, because the next lines read either the value or the error.
    ASSERT_EQ(static_cast<bool>(data), c.given) << c.mode;
    if (c.given) {
      EXPECT_EQ(*data, "2580");
    } else {
      EXPECT_EQ(data.error(), c.error) << c.mode;
    }
  }
}

TEST(Biometric, TestModeStorageFailKeepsNothing) {
  auto layer = os::make_test_biometric("storage-fail");
  EXPECT_FALSE(layer->set_data("com.example", "vault_pin", "2580"));
  EXPECT_FALSE(layer->has_data("com.example", "vault_pin"));
  EXPECT_FALSE(layer->get_data("com.example", "vault_pin", "Unlock"));
}

TEST(Biometric, RemovedDataIsGone) {
  // Approval is used so that the later error can only come from the missing data.
  auto layer = os::make_test_biometric("approve");
  ASSERT_TRUE(layer->set_data("com.example", "vault_pin", "2580"));
  ASSERT_TRUE(layer->remove_data("com.example", "vault_pin"));
  EXPECT_FALSE(layer->has_data("com.example", "vault_pin"));
  auto data = layer->get_data("com.example", "vault_pin", "Unlock");
  ASSERT_FALSE(data);
  EXPECT_NE(data.error().find("No data stored"), std::string::npos);
}

}  // namespace
}  // namespace vantory
