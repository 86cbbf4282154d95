/*
 * Assembles the application's fixed settings, lets a few environment variables override parts of
 * them, and draws the icon in code. build_app_context ties it together: it reads the test mode,
 * fills in the configuration, checks the built-in version and capabilities, and moves the lot into
 * one AppContext. A bad built-in constant ends in a panic, while an unusable environment value
 * falls back to empty or off. Environment reads go through the lookup that is passed in, so a
 * caller can supply its own variables.
 */
#include "lib/core/config.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "lib/core/build_settings.h"
#include "lib/core/panic.h"

namespace vantory {

const char* const kPagePolicy =
    "default-src 'self'; connect-src 'self' https: http://localhost:* ws://* wss://*; "
    "img-src 'self' blob: data: https: http:; media-src 'self' blob: https: http:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data: https:;";

// Cuts the suffixes off from the right before reading the numbers. The build part goes first
// because it may itself hold a dash: "1.2.3-rc.1+b-7" gives build "b-7", then pre "rc.1", then the
// core "1.2.3".
std::optional<SemVer> SemVer::parse(const std::string& text) {
  SemVer v;
  std::string core = text;
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre = core.substr(dash + 1);
    core.resize(dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? core.find('.', pos) : core.size();
    if (end == std::string::npos || end == pos) return std::nullopt;
    std::string num = core.substr(pos, end - pos);
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so stoull below
    // cannot throw. A lone "0" is accepted but "01" is not.
    if (!std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (num.size() > 1 && num[0] == '0') || num.size() > 19) {
      return std::nullopt;
    }
    *parts[i] = std::stoull(num);
    pos = end + 1;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// The build part takes no part in the ranking: two versions that differ only there compare as 0,
// although operator== tells them apart.
int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;  // a release ranks above its pre-releases
  if (b.pre.empty()) return -1;
  return a.pre < b.pre ? -1 : 1;
}

namespace {

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Vantory";
  w.size = {1080, 720};
  w.min_size = Size{600, 420};
  w.center = true;
  w.resizable = true;
  w.visible = false;
  w.decorations = true;
  w.transparent = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  w.hidden_title = true;
  w.title_bar_overlay = true;
  w.drag_drop_enabled = false;
  w.backdrop_effects = {"underWindowBackground", "micaDark"};
  return w;
}

WindowConfig tray_window() {
  WindowConfig w;
  w.label = "tray";
  // The same page as the main window's; only the query string differs.
  w.url = "index.html?window=tray";
  w.title = "Vantory Sync";
  w.size = {380, 540};
  w.center = false;
  w.resizable = false;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

}  // namespace

const char* process_environment(const char* name) {
  return std::getenv(name);
}

// The whole text has to match, so a path, query or user name after or before the host gives "". An
// accepted value is returned unchanged, with its trailing slash if it had one. The pattern is
// compiled once, on the first call.
std::string checked_service_url(const char* value) {
  if (!value) return {};
  std::string url(value);
  static const std::regex allowed(
      R"(^(http://localhost:[0-9]{1,5}|https://[A-Za-z0-9.-]+(:[0-9]{1,5})?)/?$)");
  return std::regex_match(url, allowed) ? url : std::string();
}

TestMode read_test_mode(const EnvironmentLookup& env) {
  // An empty variable counts as unset. The comparisons below rely on the optional: an unset
  // variable is unequal to any text.
  auto text = [&](const char* name) -> std::optional<std::string> {
    const char* v = env(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  TestMode t;
  t.context_fault = text("VANTORY_TEST_FAULT") == "context";
  // Only "1" creates the updater settings; without it the three updater variables are not even
  // read.
  if (text("VANTORY_TEST_UPDATER") == "1") {
    t.updater = TestMode::Updater{text("VANTORY_UPDATER_ENDPOINT"), text("VANTORY_UPDATER_PUBKEY"),
                                  text("VANTORY_UPDATER_CA_FILE")};
  }
  auto biometric = text("VANTORY_TEST_BIOMETRIC").value_or("");
  // An unlisted outcome is dropped here, so later code meets one of these four words or "".
  if (biometric == "approve" || biometric == "cancel" || biometric == "fail" ||
      biometric == "storage-fail") {
    t.biometric = biometric;
  }
  t.tray_fifo = text("VANTORY_TEST_TRAY").value_or("");
  t.eval_script = text("VANTORY_TEST_EVAL").value_or("");
  t.daemon_stand_in = text("VANTORY_TEST_DAEMON") == "stand-in";
  return t;
}

AppContext build_app_context(EmbeddedAssets assets, const EnvironmentLookup& env) {
  AppConfiguration c;
  c.test = read_test_mode(env);
  if (c.test.context_fault) panic("application context constants failed to parse (test fault)");

  c.product_name = "Vantory";
  c.version = build_settings::kVersion;
  c.identifier = "com.lumaris.vantory.desktop";
  c.windows = {main_window(), tray_window()};
  c.csp = kPagePolicy;

  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
  c.external_bin = {"binaries/tarvo-daemon"};
  c.minimum_macos = "10.13";
  c.minimum_ios = "14.0";

  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array(
      {std::string("https://") + build_settings::kUpdaterHost + "/latest.json"});
  updater["pubkey"] = build_settings::kUpdaterPubkey;
  // The double braces make an object, {"installMode": "passive"}; a single pair would make an
  // array of two strings.
  updater["windows"] = {{"installMode", "passive"}};
  c.plugins["updater"] = std::move(updater);
  c.service_url_override = checked_service_url(env("VANTORY_SERVICE_URL"));

  auto version = SemVer::parse(build_settings::kVersion);
  // The version is dereferenced further down, which is only valid once this check has passed.
  if (!version) panic("invalid package version constant");

  auto permissions = parse_capabilities(kDefaultCapabilities);
  if (!permissions) panic(permissions.error());

  AppContext ctx{std::move(c), std::move(assets), draw_app_icon(32),
                 PackageInfo{"Vantory", *version, "Vantory", "Vantory Desktop", "vantory"},
                 std::move(*permissions)};
  return ctx;
}

// Paints each pixel back to front: tile, folder tab, folder body, eyes, smile. Shapes are given in
// a space 32 units wide and scaled to `size`, which must be positive. The result is rows from the
// top, four bytes a pixel in RGBA order, with colour not multiplied by alpha.
Rgba32Icon draw_app_icon(int size) {
  Rgba32Icon icon{size, size, std::vector<uint8_t>(static_cast<size_t>(size * size * 4), 0)};
  const double s = size / 32.0;
  // Lays a colour over what the pixel already holds, weighted by both alphas. White at 0.5 over an
  // opaque red value of 0x3B (59) gives (127.5 + 29.5) / 1 = 157. The out_a test avoids dividing
  // by zero where nothing has been painted yet.
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, double a) {
    auto* p = &icon.rgba[static_cast<size_t>((y * size + x) * 4)];
    double alpha = std::clamp(a, 0.0, 1.0);
    double inv = 1.0 - alpha;
    double base_a = p[3] / 255.0;
    double out_a = alpha + base_a * inv;
    auto mix = [&](uint8_t src, uint8_t dst) {
      return static_cast<uint8_t>(
          out_a > 0 ? std::lround((src * alpha + dst * base_a * inv) / out_a) : 0);
    };
    p[0] = mix(r, p[0]);
    p[1] = mix(g, p[1]);
    p[2] = mix(b, p[2]);
    p[3] = static_cast<uint8_t>(std::lround(out_a * 255));
  };
  // Edges stay one pixel soft at sizes above 32 (k pixels a unit); at 32 and below, one unit.
  const double k = std::max(s, 1.0);
  // Turns a distance inside an edge, in units, into coverage; on the edge itself it is 0.5. A
  // point 0.25 units inside gets 0.75 at size 32, but 1.0 at size 64, where k is 2.
  auto edge = [&](double inside) { return std::clamp(inside * k + 0.5, 0.0, 1.0); };
  // Coverage of a rounded rectangle at a pixel centre.
  auto rounded = [&](double x, double y, double x0, double y0, double x1, double y1, double r) {
    // Finds the nearest point of the rectangle shrunk by r; the shape is everything within r of
    // it. For the tile, x = 1.5 at mid-height clamps to 8, so d = 6.5 - 7 = -0.5 and the pixel is
    // fully covered. Both sides must be at least 2r long, or clamp gets its bounds in the wrong
    // order.
    double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    double d = std::hypot(x - cx, y - cy) - r;
    return edge(-d);
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Samples the pixel's centre: pixel 0 lies at 0.5 units at size 32 and at 0.25 at size 64.
      double px = (x + 0.5) / s, py = (y + 0.5) / s;                     // in 32-unit space
      put(x, y, 0xE8, 0xF1, 0xFB, rounded(px, py, 1, 1, 31, 31, 7));     // pale tile
      put(x, y, 0x2F, 0x7D, 0xE1, rounded(px, py, 6, 8, 17, 14, 2));     // folder tab
      put(x, y, 0x3B, 0x8E, 0xF0, rounded(px, py, 6, 11, 26, 25, 2.5));  // folder body
      // Two discs of radius 1.1; taking the larger coverage lets one put paint both.
      double eye = std::max(edge(1.1 - std::hypot(px - 12.5, py - 16.5)),
                            edge(1.1 - std::hypot(px - 19.5, py - 16.5)));
      put(x, y, 0xFF, 0xFF, 0xFF, eye);
      // Distance from a circle of radius 4.2 around (16, 18.5). The stroke reaches 0.5 to either
      // side, and since y grows downwards, the py test keeps the lower arc.
      double ring = std::abs(std::hypot(px - 16, py - 18.5) - 4.2);  // smile: lower arc
      if (py > 19.5) put(x, y, 0xFF, 0xFF, 0xFF, edge(0.5 - ring));
    }
  }
  return icon;
}

}  // namespace vantory
