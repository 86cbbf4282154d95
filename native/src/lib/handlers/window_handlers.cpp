/*
 * Keeps the app running behind its windows: closing the main window only hides it until
 * EXIT_REQUESTED is set, the tray window hides on losing focus, and a second launch raises the
 * main window.
 */
#include "lib/handlers/window_handlers.h"

#include "lib/core/flags.h"
#include "lib/core/launch_args.h"
#include "lib/handlers/menu.h"

namespace vantory {

void on_main_window_event(WindowOps& main, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested || EXIT_REQUESTED.load()) return;
  event.prevent_close = true;
  (void)main.hide();
}

void on_tray_window_event(WindowOps& tray, WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::FocusChanged && !event.focused) (void)tray.hide();
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  if (wants_hidden_start(args)) return;
  bring_main_forward(app);
}

}  // namespace vantory
