/*
 * Commands that show, hide or toggle the windows, prepare for the exit and hand over an earlier
 * crash report. A missing window is not an error: the step for it is skipped and the reply is
 * null.
 */
#include "lib/handlers/shell_commands.h"

#include "lib/core/flags.h"
#include "lib/core/panic.h"
#include "lib/core/utf8.h"
#include "tarvo_sidecar/state.h"

namespace vantory {

namespace {

Reply from(const Expected<void>& done) {
  return done ? Reply::ok(nullptr) : Reply::err(done.error());
}

// Unminimize (ignored), show, focus; the first failure of the last two.
Expected<void> raise(WindowOps& w) {
  (void)w.unminimize();
  if (auto shown = w.show(); !shown) return shown;
  return w.set_focus();
}

}  // namespace

Reply cmd_show_main_window(CommandCall& call) {
  if (WindowOps* main = call.app->window("main")) {
    // A failure here returns before the tray window is hidden; a failure to hide that one is
    // ignored.
    if (auto raised = raise(*main); !raised) return Reply::err(raised.error());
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

Reply cmd_prepare_for_exit(CommandCall& call) {
  // Set first, because on_main_window_event cancels a close and hides the window while this flag
  // is false. The command itself does not end the process.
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
  return Reply::ok(report && utf8::valid(*report) ? json(*report) : json(nullptr));
}

}  // namespace vantory
