/*
 * Builds the application, runs its GLib main loop and takes it down again. The Builder collects
 * services and callbacks; build starts the services, then GTK, then the web context that the
 * windows use. run creates the windows and calls the setup callback from inside the loop, and
 * request_exit ends that loop. After it, services get on_exit while the windows still exist, then
 * shell_cleanup destroys those, and a requested restart spawns the program last. The process
 * leaves through _Exit, so what has to happen at the end is done explicitly and not left to
 * destructors.
 */
#include "shell/app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "lib/core/launch_args.h"
#include "lib/core/panic.h"
#include "os/autostart.h"
#include "os/private_folder.h"
#include "os/process.h"
#include "shell/automation.h"
#include "shell/bridge.h"
#include "shell/scheme.h"
#include "shell/tray_icon.h"
#include "shell/window.h"

namespace vantory::shell {

namespace {

// Set in build and cleared by the destructor; the Application is owned by build's caller, not by
// this pointer.
Application* g_app = nullptr;

// How long the tray popup's page is kept while the popup is hidden.
constexpr unsigned kTrayReleaseSeconds = 300;

// The user's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as web language tags.
std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string tag(*name);
    // "de_DE.UTF-8" is cut to "de_DE" and becomes "de-DE". GLib also lists shorter forms of a
    // locale, so repeats are dropped while the order of preference stays.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  }
  return out;
}

std::string data_dir(const char* base, const std::string& identifier) {
  return std::string(base) + "/" + identifier;
}

// The pages' stored data (the session among it) and caches are this user's
// only: the folders 0700 and their files without group or other rights, also
// what an older install left open.
void make_storage_private(const std::string& identifier, bool log) {
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    std::string folder = data_dir(base, identifier);
    if (auto made = os::make_private_folder(folder); !made && log) {
      std::fprintf(stderr, "[Storage] The folder cannot be made private: %s\n",
                   made.error().c_str());
    }
    // Runs even when the step above failed, so files inside are still tightened where possible.
    os::tighten_tree(folder);
  }
}

}  // namespace

Application* current_application() {
  return g_app;
}

Builder& Builder::service(std::unique_ptr<Service> s) {
  // The order of these calls sets the order in which services start, add page scripts and get
  // on_exit.
  services.push_back(std::move(s));
  return *this;
}
Builder& Builder::invoke_handler(std::function<bool(CommandCall)> h) {
  callbacks.invoke_handler = std::move(h);
  return *this;
}
Builder& Builder::on_menu_event(std::function<void(AppHandle&, const std::string&)> h) {
  callbacks.menu_handler = std::move(h);
  return *this;
}
Builder& Builder::setup(std::function<Expected<void>(AppHandle&)> s) {
  callbacks.setup = std::move(s);
  return *this;
}

Application::Application(AppContext context, Callbacks callbacks,
                         std::vector<std::unique_ptr<Service>> services)
    : context_(std::move(context)),
      callbacks_(std::move(callbacks)),
      services_(std::move(services)),
      launch_args_(process_arguments()) {}

Application::~Application() {
  windows_.clear();
  if (loop_) g_main_loop_unref(loop_);
  if (g_app == this) g_app = nullptr;
}

std::pair<std::unique_ptr<Application>, std::string> Application::build(Builder builder,
                                                                        AppContext context) {
  // The scripts must be made first: they read the builder's services and the context's windows,
  // both moved away when the Application is constructed.
  std::map<std::string, std::vector<std::string>> scripts;
  for (const auto& w : context.config.windows)
    scripts[w.label] = builder.page_scripts(w.label, context.config);
  std::string key = builder.invoke_key.empty() ? random_nonce() : builder.invoke_key;
  std::unique_ptr<Application> app(new Application(std::move(context), std::move(builder.callbacks),
                                                   std::move(builder.services)));
  app->invoke_key_ = std::move(key);
  app->page_scripts_ = std::move(scripts);
  // Set before any service starts, so current_application() already answers during initialize.
  g_app = app.get();

  // Services start in registration order; a second launch ends here, before any window.
  for (const auto& s : app->services_) {
    // A service that returns false ends the process with code 0. _Exit runs no destructors and
    // flushes no streams, hence the explicit cleanup and flush.
    if (!s->initialize(*app)) {
      app->shell_cleanup();
      std::fflush(stderr);
      std::_Exit(0);
    }
  }
  // Comes after the services, so a launch that ends in one of them needs no display.
  if (!gtk_init_check(nullptr, nullptr)) {
    // An ordinary start-up failure, not a crash: one line, no report.
    std::fputs("vantory: cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)\n", stderr);
    app->shell_cleanup();
    std::fflush(stderr);
    std::_Exit(1);
  }
  app->loop_ = g_main_loop_new(nullptr, FALSE);

  const std::string& id = app->context_.config.identifier;
  // Done before WebKit gets these folders, so that what it writes lands in folders already
  // restricted.
  make_storage_private(id, true);
  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir(g_get_user_data_dir(), id).c_str(), "base-cache-directory",
      data_dir(g_get_user_cache_dir(), id).c_str(), nullptr));
  app->web_context_ =
      GPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(app->web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(*app, app->web_context_.get());
  if (automation_enabled()) enable_automation(*app, app->web_context_.get());
  // Pages detect their language from navigator.languages.
  auto languages = preferred_languages();
  // A plain "C" or "POSIX" locale leaves no tags, and the pages then see "en-US".
  if (languages.empty()) languages.push_back("en-US");
  {
    // The list borrows its text from `languages` and must end with a null pointer.
    std::vector<const gchar*> list;
    for (const auto& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(app->web_context_.get(), list.data());
  }
  return std::make_pair(std::move(app), std::string());
}

Service* Application::find_service(const std::string& name) const {
  for (const auto& s : services_) {
    if (s->name() == name) return s.get();
  }
  return nullptr;
}

Window* Application::find_window(const std::string& label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

Window* Application::window_for_view(WebKitWebView* view) const {
  for (const auto& w : windows_) {
    if (w->view() == view) return w.get();
  }
  return nullptr;
}

std::vector<Window*> Application::windows() const {
  std::vector<Window*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

WindowOps* Application::window(const std::string& label) {
  Window* w = find_window(label);
  // A window may stay in the list after it stopped being alive; callers then get null, as for an
  // unknown label.
  return w && w->alive() ? w : nullptr;
}

bool Application::on_window_event(const std::string& label,
                                  std::function<void(WindowEvent&)> handler) {
  Window* w = find_window(label);
  if (!w || !w->alive()) return false;
  w->set_event_handler(std::move(handler));
  return true;
}

Expected<void> Application::create_tray_icon(TrayIconSpec spec) {
  tray_icon_ = make_tray_icon(
      std::move(spec),
      [this](const std::string& id) {
        // The handler is looked up at each click, and a menu without one does nothing. The
        // callback holds `this`, so the icon must not outlive the Application; shell_cleanup
        // resets it.
        if (callbacks_.menu_handler) callbacks_.menu_handler(*this, id);
      },
      context_.config.test.tray_fifo);
  return {};
}

std::vector<std::string> Builder::page_scripts(const std::string& window_label,
                                               const AppConfiguration& config) const {
  // The bridge script stands first, ahead of the services' scripts in registration order.
  std::vector<std::string> scripts{
      bridge_script(invoke_key, config.service_url_override, window_label)};
  for (const auto& s : services) {
    std::string script = s->page_script();
    if (!script.empty()) scripts.push_back(std::move(script));
  }
  return scripts;
}

const std::vector<std::string>& Application::page_scripts(const std::string& window_label) const {
  // Static, so the reference returned for an unknown label stays valid.
  static const std::vector<std::string> none;
  auto it = page_scripts_.find(window_label);
  return it == page_scripts_.end() ? none : it->second;
}

void Application::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  // An invalid event name is dropped without an error to the caller.
  if (!valid_event_name(event)) return;
  for (const auto& w : windows_) w->deliver_event(event, payload);
}

void Application::emit_to(const std::string& label, const std::string& event,
                          const nlohmann::ordered_json& payload) {
  if (!valid_event_name(event)) return;
  if (Window* w = find_window(label)) w->deliver_event(event, payload);
}

void Application::request_exit(int code) {
  // The first request wins: after request_exit(3), a later request_exit(0) leaves the code at 3.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  g_main_loop_quit(loop_);
}

void Application::request_restart() {
  // Set before request_exit, which returns early if an exit is already under way; the restart
  // still takes effect in that case.
  restart_ = true;
  request_exit(0);
}

void Application::create_windows() {
  // The tray popup shares the main window's web process (VANTORY_TRAY_OWN_PROCESS
  // gives it one of its own, for measuring the difference).
  const bool shared = std::getenv("VANTORY_TRAY_OWN_PROCESS") == nullptr;
  // Its page loads when the popup first opens and is let go after a while hidden
  // (VANTORY_TRAY_PAGE_AT_START loads it at start, VANTORY_TRAY_RELEASE_SECONDS sets the while).
  const char* at_start = std::getenv("VANTORY_TRAY_PAGE_AT_START");
  const bool tray_at_start = at_start && *at_start;
  unsigned release_after = kTrayReleaseSeconds;
  // Text that atoi reads as 0 or less, such as "abc" or "-5", leaves the default of 300 seconds.
  if (const char* s = std::getenv("VANTORY_TRAY_RELEASE_SECONDS"); s && std::atoi(s) > 0) {
    release_after = static_cast<unsigned>(std::atoi(s));
  }
  for (const auto& config : context_.config.windows) {
    if (!config.create) continue;
    Window* main = find_window("main");
    // Sharing needs the main window to exist already, so it must come before "tray" in the
    // configuration. Otherwise the popup gets a web process of its own.
    WebKitWebView* related = shared && config.label == "tray" && main ? main->view() : nullptr;
    windows_.push_back(std::make_unique<Window>(*this, config, related));
    if (config.label == "tray" && !tray_at_start) {
      windows_.back()->load_on_show(release_after);
    } else {
      windows_.back()->load();
    }
  }
}

void Application::reload_after_web_process_ended(const std::string& label) {
  if (exiting_) return;
  // Only the report that finds the list empty schedules the idle callback; later ones just add
  // their label. Reports for "tray" and then "main" thus lead to one callback, which reloads
  // "main" first.
  const bool first = reload_pending_.empty();
  if (std::find(reload_pending_.begin(), reload_pending_.end(), label) == reload_pending_.end()) {
    reload_pending_.push_back(label);
  }
  if (!first) return;
  // Views that shared the process learn of its end in the same turn of the loop.
  g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* app = static_cast<Application*>(self);
        auto labels = std::move(app->reload_pending_);
        // A moved-from vector has no guaranteed content. Clearing it makes the next report start a
        // new batch with its own callback.
        app->reload_pending_.clear();
        if (app->exiting_) return G_SOURCE_REMOVE;
        std::stable_partition(labels.begin(), labels.end(),
                              [](const std::string& l) { return l == "main"; });
        std::fprintf(stderr, "[Shell] A web process ended: the windows load their pages again\n");
        for (const auto& l : labels) {
          // Windows are found again by label, since one may have gone between the report and this
          // callback.
          if (Window* w = app->find_window(l); w && w->alive()) w->reload();
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void Application::on_loop_ready() {
  // A failure here is fatal; it must not unwind through the event loop.
  try {
    // The windows come before the setup callback, so setup can already find them by label.
    create_windows();
    if (callbacks_.setup) {
      auto done = callbacks_.setup(*this);
      if (!done) panic("Failed to setup app: " + done.error());
    }
  } catch (const Panic&) {
    fatal_error(panic_info_from(std::current_exception(), {}));
  } catch (const std::exception& e) {
    PanicInfo info{to_location(std::source_location::current()),
                   std::string("Failed to setup app: ") + e.what()};
    fatal_error(info);
  }
}

int Application::run() {
  // Queued instead of called directly, so that the loop is already running: a request_exit made
  // during setup then really ends it.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<Application*>(self)->on_loop_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A session logout ends programs with SIGTERM: leave through the exit step.
  auto on_signal = [](gpointer self) -> gboolean {
    static_cast<Application*>(self)->request_exit(0);
    // The source stays installed, so a repeated signal does not fall back to its default action;
    // request_exit ignores the repeat.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);
  g_main_loop_run(loop_);
  exit_step();
  return exit_code_;
}

void Application::exit_step() {
  // Services are told first, while the windows and the tray icon are still there. A new process is
  // started only after both steps, when this one has given up its windows.
  for (const auto& s : services_) s->on_exit();
  shell_cleanup();
  if (restart_) {
    // The program path is not repeated: the same arguments follow it.
    auto running = os::running_executable_path();
    std::string exe = running ? *running : "/proc/self/exe";
    std::vector<std::string> args;
    // The check matters because begin() + 1 on an empty list would lie past its end.
    if (!launch_args_.empty()) args.assign(launch_args_.begin() + 1, launch_args_.end());
    os::spawn_detached(exe, args);
    exit_code_ = 0;
  }
}

void Application::shell_cleanup() {
  // Reached from the early exits in build, with no windows or tray icon yet, and from exit_step;
  // only the first call does the work.
  if (cleaned_up_) return;
  cleaned_up_ = true;
  if (tray_icon_) tray_icon_->remove();
  // Separate loops, so every bridge is released before the first window is hidden or destroyed.
  // The views of two windows can share one web process.
  for (const auto& w : windows_) release_bridge(w->view());
  for (const auto& w : windows_) (void)w->hide();
  for (const auto& w : windows_) w->destroy();
  tray_icon_.reset();
  release_managed_state();
  // Files the web views made during this run.
  make_storage_private(context_.config.identifier, false);
}

void run_application(Builder builder, AppContext context) {
  auto [app, error] = Application::build(std::move(builder), std::move(context));
  if (!app) panic("error while building the application: " + error);
  // Returns only after exit_step, so services and windows are already shut down when the streams
  // are flushed.
  int code = app->run();
  std::fflush(stdout);
  std::fflush(stderr);
  // Whatever must stop with the process was stopped in shell_cleanup.
  std::_Exit(code);
}

}  // namespace vantory::shell
