/*
 * Runs the auth state command against a fake app and checks the shared flag, the tray and the
 * events together.
 */
#include "lib/session/auth_state_commands.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "lib/core/flags.h"

namespace vantory {
namespace {

using fakes::FakeApp;

// Calls the handler directly, without the dispatcher, so the name "cmd" is what appears in its
// argument errors.
Reply run(Reply (*cmd)(CommandCall&), FakeApp& app, json args = json::object()) {
  CommandCall c{"cmd", std::move(args), false, "main", &app, {}};
  return cmd(c);
}

class AuthStateCommands : public ::testing::Test {
 protected:
  // The flag is global to the process and would otherwise leak into the next test.
  void TearDown() override { IS_AUTHENTICATED.store(false); }
};

TEST_F(AuthStateCommands, SetAuthStateStoresHidesAndEmitsEveryTime) {
  FakeApp app;
  app.tray().visible = true;
  run(cmd_set_auth_state, app, {{"authenticated", true}});
  // Repeating the same state must still send an event; signing in leaves the tray visible, signing
  // out hides it.
  run(cmd_set_auth_state, app, {{"authenticated", true}});
  EXPECT_TRUE(IS_AUTHENTICATED.load());
  EXPECT_TRUE(app.tray().visible);
  run(cmd_set_auth_state, app, {{"authenticated", false}});
  EXPECT_FALSE(IS_AUTHENTICATED.load());
  EXPECT_FALSE(app.tray().visible);
  EXPECT_EQ(app.events_sent,
            (std::vector<std::string>{"auth-state-changed true", "auth-state-changed true",
                                      "auth-state-changed false"}));
  EXPECT_EQ(run(cmd_set_auth_state, app).error,
            "invalid args `authenticated` for command `cmd`: command cmd missing required key "
            "authenticated");
}

}  // namespace
}  // namespace vantory
