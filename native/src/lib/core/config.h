// The built-in configuration: identity, windows, page policy, build and
// packaging data, updater settings. Built once at start-up; never changes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/assets.h"
#include "lib/core/permissions.h"

namespace vantory {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowConfig {
  std::string label;
  std::string url;  // path into the embedded assets
  std::string title;
  Size size;
  std::optional<Size> min_size;
  bool center = false;
  bool resizable = true;
  bool visible = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool title_bar_overlay = false;
  std::string theme = "dark";
  bool drag_drop_enabled = true;  // native file-drop events
  std::vector<std::string> backdrop_effects;
  bool create = true;
  bool use_https_scheme = false;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  static std::optional<SemVer> parse(const std::string& text);
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};
int compare(const SemVer& a, const SemVer& b);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// What a test run asks of this process in its environment (the VANTORY_TEST_* variables),
// read once with the configuration; a normal run asks none of it.
struct TestMode {
  // VANTORY_TEST_FAULT=context: building the application context fails.
  bool context_fault = false;
  // VANTORY_TEST_UPDATER=1: the updater's endpoint, key and CA bundle come from
  // VANTORY_UPDATER_ENDPOINT, VANTORY_UPDATER_PUBKEY and VANTORY_UPDATER_CA_FILE, each where
  // it is set and not empty.
  struct Updater {
    std::optional<std::string> endpoint, pubkey, ca_file;
    bool operator==(const Updater&) const = default;
  };
  std::optional<Updater> updater;
  // VANTORY_TEST_BIOMETRIC: the test layer's outcome, approve, cancel, fail or storage-fail;
  // "" (the platform's layer) for any other value.
  std::string biometric;
  // VANTORY_TEST_TRAY: the FIFO that drives the fake tray icon; "" for the real icon.
  std::string tray_fifo;
  // VANTORY_TEST_EVAL: a script file evaluated in every page once it has loaded; "" for none.
  std::string eval_script;
  // VANTORY_TEST_DAEMON=stand-in: a development build run from its build folder starts the
  // stand-in media daemon.
  bool daemon_stand_in = false;
  bool operator==(const TestMode&) const = default;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  std::string csp;
  bool freeze_prototype = false;
  bool with_global_interface = false;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_bin;
  std::string minimum_macos;
  std::string minimum_ios;
  // Service settings keyed by service name; only "updater" is set.
  nlohmann::ordered_json plugins;
  // The service address of a development or test run (VANTORY_SERVICE_URL), or "".
  std::string service_url_override;
  TestMode test;
};

struct Rgba32Icon {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct AppContext {
  AppConfiguration config;
  EmbeddedAssets assets;
  Rgba32Icon default_window_icon;
  PackageInfo package_info;
  CommandPermissionTable permissions;
};

// The 222-character page policy.
extern const char* const kPagePolicy;

// One environment variable: its value, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;
// The process's environment.
const char* process_environment(const char* name);

// The test mode that the variables of `env` ask for.
TestMode read_test_mode(const EnvironmentLookup& env);

// VANTORY_SERVICE_URL's value when it is a plain http://localhost:PORT or https:// address
// (a host and a port at most, one "/" after them at most); "" for none or any other form.
std::string checked_service_url(const char* value);

// The configuration, with what the run's environment `env` overrides.
AppContext build_app_context(EmbeddedAssets assets,
                             const EnvironmentLookup& env = process_environment);

// The 32 × 32 application icon: a smiling blue folder on a pale rounded tile.
Rgba32Icon draw_app_icon(int size);

}  // namespace vantory
