#include "lib/startup/setup.h"

#include "lib/core/build_settings.h"

#include "lib/core/config.h"
#include "lib/handlers/tray.h"
#include "lib/handlers/window_handlers.h"
#include "tarvo_sidecar/supervisor.h"

namespace vantory {

std::optional<std::string> command_line_answer(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") return std::string("Vantory ") + build_settings::kVersion + "\n";
    if (args[i] == "--help") {
      return std::string(
                 "Usage: vantory [-m | --hidden | --minimized]\n"
                 "       vantory --help | --version\n"
                 "\n"
                 "Starts Vantory Desktop. With -m, --hidden or --minimized the main window\n"
                 "stays hidden and the app waits in the notification area. Started while it\n"
                 "already runs, it hands its arguments to the running app and ends.\n"
                 "\n"
                 "It talks to the Vantory service at ") +
             build_settings::kServiceUrl +
             ".\n"
             "VANTORY_SERVICE_URL points it at another, given as http://localhost:PORT or\n"
             "an https:// address: the stand-in service of `make run`, for example.\n";
    }
  }
  return std::nullopt;
}

std::vector<TrayMenuItem> tray_menu() {
  return {
      {"tray_show_main", "Open Vantory Drive"},
      {"tray_sync_now", "Sync Now"},
      {"", ""},
      {"tray_preferences", "Preferences..."},
      {"tray_check_updates", "Check for Updates..."},
      {"", ""},
      {"tray_quit", "Quit Vantory"},
  };
}

Expected<void> setup_app(AppHandle& app, const std::string& cache_dir, const TestMode& test) {
  start_tarvo_daemon(app, cache_dir, test.daemon_stand_in);

  if (WindowOps* main = app.window("main")) {
    app.on_window_event("main", [main](WindowEvent& e) { on_main_window_event(*main, e); });
  }
  if (WindowOps* tray = app.window("tray")) {
    app.on_window_event("tray", [tray](WindowEvent& e) { on_tray_window_event(*tray, e); });
  }

  if (WindowOps* main = app.window("main")) {
    if (wants_hidden_start(app.launch_args())) {
      (void)main->hide();
    } else {
      (void)main->show();
      (void)main->set_focus();
    }
  }

  Rgba32Icon image = draw_app_icon(32);
  TrayIconSpec icon{"main",
                    image.width,
                    image.height,
                    std::move(image.rgba),
                    "Vantory",
                    tray_menu(),
                    [&app](const TrayIconEvent& e) { handle_tray_icon_event(app, e); }};
  return app.create_tray_icon(std::move(icon));
}

}  // namespace vantory
