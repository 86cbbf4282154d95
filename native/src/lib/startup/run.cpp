#include "lib/startup/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "lib/core/assets.h"
#include "lib/core/config.h"
#include "lib/core/dispatcher.h"
#include "lib/core/http_client.h"
#include "lib/core/panic.h"
#include "lib/handlers/menu.h"
#include "lib/handlers/window_handlers.h"
#include "lib/startup/commands.h"
#include "lib/startup/setup.h"
#include "shell/app.h"
#include "shell/core_services.h"
#include "shell/fs_service.h"
#include "shell/main_thread.h"
#include "shell/path_service.h"
#include "shell/platform_services.h"
#include "shell/single_instance_service.h"
#include "shell/transfer_service.h"
#include "shell/updater_service.h"
#include "web_import_auth/webkit_windows.h"

#include <glib.h>

namespace vantory {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  EmbeddedAssets assets;
  std::optional<AppContext> context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->context.emplace(build_app_context(std::move(job->assets)));
  } catch (...) {
    panic_hook(
        panic_info_from(std::current_exception(), to_location(std::source_location::current())));
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
AppContext build_context(EmbeddedAssets assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fatal_error({to_location(std::source_location::current()),
                 std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)});
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    static const char line[] = "The generated application context failed during its creation\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void run() {
  shell::mark_main_thread();
  install_panic_hook();
  // Answered before anything touches the display or the single-instance lock.
  if (auto answer = command_line_answer(process_arguments())) {
    std::fputs(answer->c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }
  http::global_init();

  shell::Builder builder;
  builder.invoke_key = random_nonce();
  // Services in registration order; each later step registers its own.
  builder.service(shell::make_single_instance_service(on_second_instance))
      .service(shell::make_dialog_service())
      .service(shell::make_notification_service())
      .service(shell::make_fs_service())
      .service(shell::make_opener_service())
      .service(shell::make_process_service())
      .service(shell::make_updater_service())
      .service(shell::make_transfer_service())
      .service(shell::make_autostart_service({"--minimized"}))
      .service(shell::make_biometric_service())
      .service(shell::make_clipboard_service())
      // The shell's own services.
      .service(shell::make_app_service())
      .service(shell::make_event_service())
      .service(shell::make_path_service())
      .service(shell::make_window_service());
  builder.invoke_handler([](CommandCall call) { return invoke_handler(std::move(call)); })
      .on_menu_event(handle_menu_event);

  AppContext context = build_context({FRONTEND_ASSETS, {}});
  // The page scripts carry this process's invoke key and service address, so their digests
  // are taken now.
  for (const char* label : {"main", "tray"}) {
    for (const auto& script : builder.page_scripts(label, context.config)) {
      context.assets.script_digests.push_back(csp_sha256_source(script));
    }
  }
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context.config.identifier;
  builder.setup([cache_dir, test = context.config.test](AppHandle& app) {
    // The Instagram sign-in windows, for the capture commands.
    app.manage(std::make_shared<web_auth::SignInHost>(
        web_auth::SignInHost{web_auth::make_webkit_sign_in_windows()}));
    return setup_app(app, cache_dir, test);
  });
  shell::run_application(std::move(builder), std::move(context));
}

}  // namespace vantory
