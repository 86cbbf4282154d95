#include "lib/session/app_group_commands.h"

#include <gtest/gtest.h>

#include "command_support.h"
#include "lib/core/flags.h"

namespace vantory {
namespace {

using testing_support::error_of;
using testing_support::invoke;

TEST(AppGroupCommands, SignedInFlagAndStubs) {
  struct Row {
    const char* cmd;
    const char* args;
    bool flag_before;
    const char* error;  // nullptr: answers null
    bool flag_after;
  };
  const Row rows[] = {
      {"sync_app_group_auth", R"({"token":"","serverUrl":"http://x/api/client/v1/"})", false,
       nullptr, true},
      {"sync_app_group_auth", R"({"token":"t"})", false,
       "invalid args `serverUrl` for command `sync_app_group_auth`: command sync_app_group_auth "
       "missing required key serverUrl",
       false},
      {"sync_app_group_auth", R"({"token":7,"serverUrl":"u"})", true,
       "invalid args `token` for command `sync_app_group_auth`: invalid type: integer `7`, "
       "expected a string",
       true},
      {"clear_app_group_auth", R"({})", true, nullptr, false},
      {"clear_app_group_auth", R"({})", false, nullptr, false},
      {"register_macos_file_provider", R"({})", true, nullptr, true},
      {"register_macos_file_provider", R"({"domainId":null,"displayName":null})", false, nullptr,
       false},
      {"register_macos_file_provider", R"({"domainId":"d","displayName":3})", false,
       "invalid args `displayName` for command `register_macos_file_provider`: invalid type: "
       "integer `3`, expected a string",
       false},
      {"unregister_macos_file_provider", R"({})", false, nullptr, false},
      {"unregister_macos_file_provider", R"({"domainId":"Vantory"})", true, nullptr, true},
  };
  for (const auto& row : rows) {
    IS_AUTHENTICATED.store(row.flag_before);
    Reply r = invoke(row.cmd, json::parse(row.args));
    if (row.error) {
      EXPECT_EQ(error_of(r), row.error) << row.cmd << " " << row.args;
    } else {
      EXPECT_EQ(error_of(r), "<ok>") << row.cmd << " " << row.args;
      EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_EQ(IS_AUTHENTICATED.load(), row.flag_after) << row.cmd << " " << row.args;
  }
  IS_AUTHENTICATED.store(false);
}

}  // namespace
}  // namespace vantory
