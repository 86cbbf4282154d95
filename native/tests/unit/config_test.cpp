#include "lib/core/config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vantory {
namespace {

// An environment of the given variables only.
EnvironmentLookup environment(std::map<std::string, std::string> vars) {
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
  EXPECT_EQ(ctx.package_info.version.to_string(), c.version);
  EXPECT_EQ(ctx.package_info.version, (SemVer{1, 4, 1, "", ""}));
  EXPECT_EQ(c.csp.size(), 222u);

  ASSERT_EQ(c.windows.size(), 2u);
  const auto& main = c.windows[0];
  const auto& tray = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.size, (Size{1080, 720}));
  EXPECT_EQ(main.min_size, (Size{600, 420}));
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
  ASSERT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_EQ(endpoint.substr(endpoint.size() - 12), "/latest.json");
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"], nlohmann::json({{"installMode", "passive"}}));

  EXPECT_EQ(ctx.default_window_icon.width, 32);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
}

// The run's service address is kept only in the forms the pages and the mover may trust.
TEST(AppContext, KeepsAServiceAddressOfAnAcceptedForm) {
  struct Case {
    const char* value;  // VANTORY_SERVICE_URL, or null for unset
    const char* kept;
  };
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
    if (c.value) vars["VANTORY_SERVICE_URL"] = c.value;
    EXPECT_EQ(build_app_context({}, environment(vars)).config.service_url_override, c.kept)
        << (c.value ? c.value : "(unset)");
  }
}

TEST(SemVer, ParsesAndCompares) {
  EXPECT_FALSE(SemVer::parse("1.4"));
  EXPECT_FALSE(SemVer::parse("01.4.1"));
  EXPECT_FALSE(SemVer::parse("v1.4.1"));
  auto v = SemVer::parse("1.4.2-beta.1+build5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build5");
  EXPECT_LT(compare(*SemVer::parse("1.4.1"), *SemVer::parse("1.4.2")), 0);
  EXPECT_LT(compare(*SemVer::parse("1.4.2-beta"), *SemVer::parse("1.4.2")), 0);
  EXPECT_GT(compare(*SemVer::parse("1.10.0"), *SemVer::parse("1.9.9")), 0);
  EXPECT_EQ(compare(*SemVer::parse("1.4.1+a"), *SemVer::parse("1.4.1+b")), 0);
}

}  // namespace
}  // namespace vantory
