#include "lib/handlers/shell_commands.h"

#include "lib/core/flags.h"
#include "lib/core/panic.h"
#include "tarvo_sidecar/state.h"

namespace vantory {

namespace {

Reply from(const std::optional<std::string>& error) {
  return error ? Reply::err(*error) : Reply::ok(nullptr);
}

// Unminimize (ignored), show, focus; the first failure of the last two.
std::optional<std::string> raise(WindowOps& w) {
  (void)w.unminimize();
  if (auto e = w.show()) return e;
  return w.set_focus();
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (n == 9 || (n > 0 && i + n >= s.size())) return false;
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

Reply cmd_show_main_window(CommandCall& call) {
  if (WindowOps* main = call.app->window("main")) {
    if (auto e = raise(*main)) return Reply::err(*e);
  }
  if (WindowOps* tray = call.app->window("tray")) (void)tray->hide();
  return Reply::ok(nullptr);
}

Reply cmd_hide_tray_window(CommandCall& call) {
  WindowOps* tray = call.app->window("tray");
  return tray ? from(tray->hide()) : Reply::ok(nullptr);
}

Reply cmd_toggle_main_window(CommandCall& call) {
  WindowOps* main = call.app->window("main");
  if (!main) return Reply::ok(nullptr);
  if (main->is_visible()) return from(main->hide());
  return from(raise(*main));
}

Reply cmd_set_auth_state(CommandCall& call) {
  auto authenticated = args::boolean(call, "authenticated");
  if (!authenticated) return Reply::err(authenticated.error());
  IS_AUTHENTICATED.store(*authenticated);
  if (!*authenticated) {
    if (WindowOps* tray = call.app->window("tray")) (void)tray->hide();
  }
  call.app->events().emit("auth-state-changed", *authenticated);
  return Reply::ok(nullptr);
}

Reply cmd_prepare_for_exit(CommandCall& call) {
  EXIT_REQUESTED.store(true);
  if (WindowOps* tray = call.app->window("tray")) (void)tray->close();
  if (auto state = call.app->state<TarvoState>()) stop_tarvo_daemon(*state);
  return Reply::ok(nullptr);
}

Reply cmd_open_devtools(CommandCall&) {
  return Reply::err("Developer tools are only available in dev builds");
}

Reply cmd_check_and_clear_panic_report(CommandCall&) {
  // The report is handed over as text; one that is not UTF-8 is dropped all the same.
  auto report = take_panic_report();
  return Reply::ok(report && valid_utf8(*report) ? json(*report) : json(nullptr));
}

}  // namespace vantory
