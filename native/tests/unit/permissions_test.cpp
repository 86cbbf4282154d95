/*
 * Checks the table of permissions built from kDefaultCapabilities. parse_capabilities turns the
 * text into grants keyed by call name, and lookup answers with the grants that fit a call's name,
 * window and origin, or with nothing. The counts in the first test pin the whole table, so adding
 * or removing a grant means changing them too.
 */
#include "lib/core/permissions.h"

#include <gtest/gtest.h>

#include <set>

namespace vantory {
namespace {

// Parsed on first use and then shared by the tests, which only read it. The dereference relies on
// the built-in text parsing.
const CommandPermissionTable& table() {
  static const CommandPermissionTable t = *parse_capabilities(kDefaultCapabilities);
  return t;
}

TEST(Permissions, TheTableHoldsItsGrants) {
  const auto& t = table();
  EXPECT_EQ(t.allowed.size(), 158u);
  std::set<std::string> services;
  size_t twice = 0;
  for (const auto& [key, grants] : t.allowed) {
    // Cuts the service out of the key: 7 is the length of "plugin:", so "plugin:fs|read_file" has
    // its bar at 9 and gives the two characters "fs".
    services.insert(key.substr(7, key.find('|') - 7));
    twice += grants.size() == 2;
    for (const auto& g : grants) {
      EXPECT_EQ(g.context, PageOrigin::Local);
      EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "tray"}));
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope);
    }
  }
  EXPECT_EQ(services.size(), 18u);
  EXPECT_EQ(twice, 9u);
  EXPECT_TRUE(t.scopes.empty());
  ASSERT_EQ(t.global_scopes.size(), 1u);
  EXPECT_EQ(t.global_scopes.at("fs").allow.front(), "**");
  EXPECT_FALSE(t.app_manifest);
}

TEST(Permissions, Lookup) {
  // Name, window and origin must all fit. The pairs that differ in one field show that each can
  // refuse alone, and that letter case counts in names.
  struct Case {
    const char* name;
    const char* window;
    PageOrigin origin;
    bool granted;
  } cases[] = {
      {"plugin:fs|read_file", "main", PageOrigin::Local, true},
      {"plugin:fs|read_file", "tray", PageOrigin::Local, true},
      {"plugin:fs|read_file", "instagram-auth", PageOrigin::Local, false},
      {"plugin:fs|read_file", "main", PageOrigin::Remote, false},
      {"plugin:FS|read_file", "main", PageOrigin::Local, false},
      {"plugin:fs|Read_File", "main", PageOrigin::Local, false},
      {"plugin:clipboard|read_text", "main", PageOrigin::Local, false},
      {"plugin:window|hide", "main", PageOrigin::Local, false},
      {"plugin:window|minimize", "tray", PageOrigin::Local, false},
      {"plugin:window|start_dragging", "main", PageOrigin::Local, true},
      {"plugin:window|toggle_maximize", "tray", PageOrigin::Local, true},
      {"plugin:opener|open_path", "main", PageOrigin::Local, true},
      {"plugin:opener|reveal_item_in_dir", "main", PageOrigin::Local, false},
      {"plugin:transfer|put", "tray", PageOrigin::Local, true},
      {"plugin:transfer|cancel", "main", PageOrigin::Remote, false},
      {"plugin:transfer|send", "main", PageOrigin::Local, true},
      {"plugin:transfer|send", "main", PageOrigin::Remote, false},
      {"plugin:no_such|thing", "main", PageOrigin::Local, false},
      {"show_main_window", "main", PageOrigin::Local, false},  // commands are not in the table
  };
  for (const auto& c : cases) {
    // The same label fills both label arguments. The grants list no webviews, so the windows list
    // is what decides.
    auto grants = table().lookup(c.name, c.window, c.window, c.origin);
    EXPECT_EQ(grants.has_value(), c.granted) << c.name << " from " << c.window;
  }
  // A grant that stands twice counts once: lookup answers both, and both allow.
  auto twice = table().lookup("plugin:fs|exists", "main", "main", PageOrigin::Local);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 2u);
}

TEST(Permissions, RefusalNamesTheCallAndGlobsMatchLabels) {
  // rfind with position 0 tests for a prefix, leaving the rest of the wording free.
  EXPECT_EQ(refusal_text("plugin:window|hide").rfind("plugin:window|hide not allowed", 0), 0u);
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("tra?", "tray"));
  EXPECT_FALSE(glob_match("main", "Main"));
  EXPECT_FALSE(parse_capabilities("[]"));
  // granted_twice may only repeat something that is granted: fs:exists is absent from the empty
  // services, so the whole text is refused.
  EXPECT_FALSE(parse_capabilities(R"({"context":"local","windows":["main"],"services":{},
                                     "granted_twice":["fs:exists"]})"));
}

}  // namespace
}  // namespace vantory
