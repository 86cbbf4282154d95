// Our desktop shell over GTK 3 + WebKitGTK: the application builder, the event
// loop, the windows and web views, the exit step and the clean-up.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"
#include "lib/core/config.h"
#include "lib/core/dispatcher.h"
#include "shell/gobject.h"
#include "shell/service.h"

namespace vantory::shell {

class Window;
class TrayIcon;

struct Callbacks {
  std::function<bool(CommandCall)> invoke_handler;
  std::function<void(AppHandle&, const std::string&)> menu_handler;
  std::function<Expected<void>(AppHandle&)> setup;
};

// Registration before the application is built.
class Builder {
 public:
  Builder& service(std::unique_ptr<Service> s);
  Builder& invoke_handler(std::function<bool(CommandCall)> h);
  Builder& on_menu_event(std::function<void(AppHandle&, const std::string&)> h);
  Builder& setup(std::function<Expected<void>(AppHandle&)> s);

  std::vector<std::unique_ptr<Service>> services;
  Callbacks callbacks;
  std::string invoke_key;  // per process, random

  // The page scripts injected into every page of ours in `window_label`, in order.
  std::vector<std::string> page_scripts(const std::string& window_label,
                                        const AppConfiguration& config) const;
};

class Application final : public AppHandle, public EventSink {
 public:
  // Builds the event loop, the web context and the services; an error text when it fails.
  static std::pair<std::unique_ptr<Application>, std::string> build(Builder builder,
                                                                    AppContext context);
  ~Application() override;

  // Runs the event loop; returns the exit code once the exit step has run.
  int run();

  // AppHandle
  WindowOps* window(const std::string& label) override;
  EventSink& events() override { return *this; }
  void request_exit(int code) override;
  void request_restart() override;
  bool on_window_event(const std::string& label,
                       std::function<void(WindowEvent&)> handler) override;
  Expected<void> create_tray_icon(TrayIconSpec spec) override;

  // EventSink
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void emit_to(const std::string& window, const std::string& event,
               const nlohmann::ordered_json& payload) override;

  const AppContext& context() const { return context_; }
  const std::string& invoke_key() const { return invoke_key_; }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  const Callbacks& callbacks() const { return callbacks_; }
  Service* find_service(const std::string& name) const;
  Window* find_window(const std::string& label) const;
  Window* window_for_view(WebKitWebView* view) const;
  std::vector<Window*> windows() const;
  const std::vector<std::string>& launch_args() const override { return launch_args_; }

  // Releases the shell's resources and the managed state before the process ends.
  void shell_cleanup();

  // The web process of the window `label` ended: its page loads again, once,
  // together with the pages that shared the process, `main` first so that
  // `tray` joins its new process.
  void reload_after_web_process_ended(const std::string& label);

  const std::vector<std::string>& page_scripts(const std::string& window_label) const;

 private:
  Application(AppContext context, Callbacks callbacks,
              std::vector<std::unique_ptr<Service>> services);
  void on_loop_ready();
  void create_windows();
  void exit_step();

  AppContext context_;
  Callbacks callbacks_;
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::unique_ptr<TrayIcon> tray_icon_;
  GPtr<WebKitWebContext> web_context_;
  GMainLoop* loop_ = nullptr;
  std::string invoke_key_;
  std::vector<std::string> launch_args_;
  std::map<std::string, std::vector<std::string>> page_scripts_;
  int exit_code_ = 0;
  bool restart_ = false;
  bool exiting_ = false;
  bool cleaned_up_ = false;
  std::vector<std::string> reload_pending_;
};

// Builds the application, runs it and ends the process: the whole life after
// the context exists.
[[noreturn]] void run_application(Builder builder, AppContext context);

// The process-wide application, for signal handlers and the panic path; null
// before it is built.
Application* current_application();

}  // namespace vantory::shell
