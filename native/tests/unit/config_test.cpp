/*
 * Checks the configuration built at startup, the environment variables that may alter it, and
 * version parsing. Fixed values pin the windows, the updater settings and the icon. The
 * environment tests pass in a lookup over a map instead of changing the process environment, so
 * cases can't affect each other. Table rows list accepted and refused values side by side, and a
 * refused value has to leave the default in place.
 */
#include "lib/core/config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/core/panic.h"

namespace vantory {
namespace {

// An environment of the given variables only.
EnvironmentLookup environment(std::map<std::string, std::string> vars) {
  // The lambda owns the map, and the pointers it returns lead into that map, so they are valid
  // only while the lambda lives. A name that is absent gives null, while one set to "" gives an
  // empty string, which lets tests tell the two apart.
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(AppContext, BuildsTheConfiguration) {
  AppContext ctx = build_app_context({});
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Vantory");
  EXPECT_EQ(c.identifier, "com.lumaris.vantory.desktop");
  EXPECT_EQ(c.version, "1.4.1");
  // The version exists both as text and in parsed form, and the two must agree.
  EXPECT_EQ(ctx.package_info.version.to_string(), c.version);
  EXPECT_EQ(ctx.package_info.version, (SemVer{1, 4, 1, "", ""}));
  EXPECT_EQ(c.csp.size(), 222u);

  // The order matters: the main window comes first and the tray second. The size is asserted
  // before indexing.
  ASSERT_EQ(c.windows.size(), 2u);
  const auto& main = c.windows[0];
  const auto& tray = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.size, (Size{1080, 720}));
  EXPECT_EQ(main.min_size, (Size{600, 420}));
  // The main window is configured hidden, and so is the tray below.
  EXPECT_TRUE(main.center && main.resizable && main.decorations && !main.visible);
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_EQ(tray.label, "tray");
  EXPECT_EQ(tray.url, "index.html?window=tray");
  EXPECT_EQ(tray.title, "Vantory Sync");
  EXPECT_EQ(tray.size, (Size{380, 540}));
  EXPECT_FALSE(tray.min_size.has_value());
  EXPECT_TRUE(tray.always_on_top && tray.skip_taskbar && tray.transparent);
  EXPECT_FALSE(tray.resizable || tray.decorations || tray.visible);
  EXPECT_TRUE(tray.drag_drop_enabled);

  const auto& updater = c.plugins.at("updater");
  // The exact count makes an additional updater key fail the test.
  ASSERT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  // "/latest.json" is 12 characters long, so this compares the end of the address.
  EXPECT_EQ(endpoint.substr(endpoint.size() - 12), "/latest.json");
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"], nlohmann::json({{"installMode", "passive"}}));

  EXPECT_EQ(ctx.default_window_icon.width, 32);
  // 4096 bytes are 32 x 32 pixels at four bytes each.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
}

// The run's service address is kept only in the forms the pages and the mover may trust.
TEST(AppContext, KeepsAServiceAddressOfAnAcceptedForm) {
  struct Case {
    const char* value;  // VANTORY_SERVICE_URL, or null for unset
    const char* kept;
  };
  // Plain http is kept only for localhost with a port, and https for a host with an optional port.
  // One final slash is allowed and stays in the kept value. The whole text has to match, so a
  // leading space, a final newline or a colon without a port is refused, and a refused address
  // leaves the setting empty.
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"http://localhost:8000", "http://localhost:8000"},
      {"http://localhost:8000/", "http://localhost:8000/"},
      {"http://localhost:65535", "http://localhost:65535"},
      {"https://staging.example.com", "https://staging.example.com"},
      {"https://staging.example.com:8443/", "https://staging.example.com:8443/"},
      // Refused: another scheme or host for plain http, a path, credentials, a bad port.
      {"http://localhost", ""},
      {"http://localhost:123456", ""},
      {"http://localhost:8000/api", ""},
      {"http://localhost:8000//", ""},
      {"http://127.0.0.1:8000", ""},
      {"http://staging.example.com:8000", ""},
      {"HTTP://localhost:8000", ""},
      {"https://user@staging.example.com", ""},
      {"https://staging.example.com/api", ""},
      {"https://staging.example.com:", ""},
      {"https://", ""},
      {" https://staging.example.com", ""},
      {"https://staging.example.com\n", ""},
      {"ws://localhost:8000", ""},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    // A null value leaves the map empty, which tests an unset variable separately from an empty
    // one.
    if (c.value) vars["VANTORY_SERVICE_URL"] = c.value;
    EXPECT_EQ(build_app_context({}, environment(vars)).config.service_url_override, c.kept)
        << (c.value ? c.value : "(unset)");
  }
}

// Each VANTORY_TEST_* variable means only its own switch, and only in the form tests write.
TEST(AppContext, ReadsTheTestModeOfTheEnvironment) {
  using Updater = TestMode::Updater;
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    TestMode mode;
  };
  // These overrides count only together with the updater switch; the rows below use them with and
  // without it.
  const std::map<std::string, std::string> updater_vars = {
      {"VANTORY_UPDATER_ENDPOINT", "https://localhost:1/latest.json"},
      {"VANTORY_UPDATER_PUBKEY", "TESTKEY"},
      {"VANTORY_UPDATER_CA_FILE", "/tmp/ca.pem"}};
  // Starts from a default TestMode and changes one thing, so the comparison also proves that all
  // the other switches stayed off.
  auto mode = [](auto set) {
    TestMode m;
    set(m);
    return m;
  };
  // Takes the map by value, so the shared updater variables are not changed.
  auto with = [](std::map<std::string, std::string> vars, const char* name, const char* value) {
    vars[name] = value;
    return vars;
  };
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"all empty",
       {{"VANTORY_TEST_FAULT", ""},
        {"VANTORY_TEST_UPDATER", ""},
        {"VANTORY_TEST_BIOMETRIC", ""},
        {"VANTORY_TEST_TRAY", ""},
        {"VANTORY_TEST_EVAL", ""},
        {"VANTORY_TEST_DAEMON", ""}},
       {}},
      {"fault", {{"VANTORY_TEST_FAULT", "context"}}, mode([](TestMode& m) {
         m.context_fault = true;
       })},
      {"other fault", {{"VANTORY_TEST_FAULT", "Context"}}, {}},
      {"updater", with(updater_vars, "VANTORY_TEST_UPDATER", "1"), mode([](TestMode& m) {
         m.updater = Updater{"https://localhost:1/latest.json", "TESTKEY", "/tmp/ca.pem"};
       })},
      {"updater, its overrides unset or empty",
       {{"VANTORY_TEST_UPDATER", "1"}, {"VANTORY_UPDATER_PUBKEY", ""}},
       mode([](TestMode& m) { m.updater = Updater{}; })},
      {"updater overrides without the switch", updater_vars, {}},
      {"updater switch 0", with(updater_vars, "VANTORY_TEST_UPDATER", "0"), {}},
      {"updater switch true", with(updater_vars, "VANTORY_TEST_UPDATER", "true"), {}},
      {"biometric approve", {{"VANTORY_TEST_BIOMETRIC", "approve"}}, mode([](TestMode& m) {
         m.biometric = "approve";
       })},
      {"biometric cancel", {{"VANTORY_TEST_BIOMETRIC", "cancel"}}, mode([](TestMode& m) {
         m.biometric = "cancel";
       })},
      {"biometric fail", {{"VANTORY_TEST_BIOMETRIC", "fail"}}, mode([](TestMode& m) {
         m.biometric = "fail";
       })},
      {"biometric storage-fail",
       {{"VANTORY_TEST_BIOMETRIC", "storage-fail"}},
       mode([](TestMode& m) { m.biometric = "storage-fail"; })},
      {"biometric unknown", {{"VANTORY_TEST_BIOMETRIC", "approved"}}, {}},
      {"tray", {{"VANTORY_TEST_TRAY", "/tmp/tray.fifo"}}, mode([](TestMode& m) {
         m.tray_fifo = "/tmp/tray.fifo";
       })},
      {"eval", {{"VANTORY_TEST_EVAL", "/tmp/eval.js"}}, mode([](TestMode& m) {
         m.eval_script = "/tmp/eval.js";
       })},
      {"daemon stand-in", {{"VANTORY_TEST_DAEMON", "stand-in"}}, mode([](TestMode& m) {
         m.daemon_stand_in = true;
       })},
      {"daemon other", {{"VANTORY_TEST_DAEMON", "stand-in "}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_test_mode(environment(c.vars)), c.mode) << c.name;
    // The fault row is left out because building the context would throw; that case is checked
    // after the loop.
    if (!c.mode.context_fault) {
      EXPECT_EQ(build_app_context({}, environment(c.vars)).config.test, c.mode) << c.name;
    }
  }
  // The fault is the context's own: it is never built.
  EXPECT_THROW(build_app_context({}, environment({{"VANTORY_TEST_FAULT", "context"}})), Panic);
}

// Parsing needs three numbers without a leading zero or a "v" in front.
TEST(SemVer, ParsesAndCompares) {
  EXPECT_FALSE(SemVer::parse("1.4"));
  EXPECT_FALSE(SemVer::parse("01.4.1"));
  EXPECT_FALSE(SemVer::parse("v1.4.1"));
  // The text after "-" up to "+" is the pre-release part, and the rest is the build part.
  auto v = SemVer::parse("1.4.2-beta.1+build5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build5");
  EXPECT_LT(compare(*SemVer::parse("1.4.1"), *SemVer::parse("1.4.2")), 0);
  // A pre-release sorts before its release.
  EXPECT_LT(compare(*SemVer::parse("1.4.2-beta"), *SemVer::parse("1.4.2")), 0);
  // Numbers are compared by value: 10 is above 9, although "1.10.0" would sort before "1.9.9" as
  // text.
  EXPECT_GT(compare(*SemVer::parse("1.10.0"), *SemVer::parse("1.9.9")), 0);
  // Build parts don't affect the order, so versions that differ only there compare as equal.
  EXPECT_EQ(compare(*SemVer::parse("1.4.1+a"), *SemVer::parse("1.4.1+b")), 0);
}

}  // namespace
}  // namespace vantory
