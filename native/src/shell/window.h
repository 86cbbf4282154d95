// One window of the configuration with its web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "lib/core/app_handle.h"
#include "lib/core/config.h"

namespace vantory::shell {

class Application;

class Window final : public WindowOps {
 public:
  // With `related`, the window's view shares that view's web process.
  Window(Application& app, const WindowConfig& config, WebKitWebView* related = nullptr);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Starts loading the window's page from the asset scheme.
  void load();
  // Loads the page again if it was loaded (after its web process ended).
  void reload();
  // The page loads when the window is first shown instead of now, and is released once the
  // window has been hidden for `release_after_s` seconds; the next show loads it again.
  void load_on_show(unsigned release_after_s);
  // Delivers an event to the page's listeners.
  void deliver_event(const std::string& event, const nlohmann::ordered_json& payload);
  // Hides the window and releases its web view and widgets.
  void destroy();
  // False once the window was closed for good.
  bool alive() const { return window_ != nullptr; }
  void set_event_handler(std::function<void(WindowEvent&)> handler) {
    handler_ = std::move(handler);
  }

  // WindowOps
  Expected<void> show() override;
  Expected<void> hide() override;
  Expected<void> set_focus() override;
  Expected<void> unminimize() override;
  Expected<void> close() override;
  bool is_visible() override;
  Expected<void> set_position(LogicalPosition logical) override;
  double scale_factor() override;
  std::optional<MonitorInfo> current_monitor() override;

 private:
  Application& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void(WindowEvent&)> handler_;
  bool page_loaded_ = false;
  bool load_on_show_ = false;
  bool releasing_ = false;
  unsigned release_after_s_ = 0;
  guint release_timer_ = 0;

  void schedule_release();
  void cancel_release();
  void release_page();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static void on_destroyed(GtkWidget*, gpointer self);
};

// The address of a window's page: "vantory://localhost/" + its path.
std::string page_address(const std::string& url);

inline constexpr const char* kAssetScheme = "vantory";
inline constexpr const char* kAppOrigin = "vantory://localhost";

}  // namespace vantory::shell
