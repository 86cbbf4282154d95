/*
 * Wraps one GTK top-level window around one WebKit view and keeps that view on the app's own
 * pages. The constructor builds both but neither shows the window nor loads a page; that starts
 * with load(), or with show() once load_on_show() was called. From then on page_loaded_,
 * releasing_ and release_timer_ say whether the page is present, being swapped for about:blank or
 * due for release after a hide. Navigation signals keep our origin in the view and hand web
 * addresses to the browser. However the window ends, on_destroyed clears the pointers, and later
 * calls see a null window_.
 */
#include "shell/window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "lib/handlers/window_fit.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/platform_services.h"

namespace vantory::shell {

std::string page_address(const std::string& url) {
  return std::string(kAppOrigin) + "/" + url;
}

namespace {

// Room kept for the window manager's title bar and borders around a decorated window.
constexpr int kFrameAllowance = 40;

// The caller owns the returned pixbuf; an icon without pixels gives null. The pixels are tightly
// packed RGBA, so a row takes width * 4 bytes: 32 pixels make 128.
GdkPixbuf* icon_pixbuf(const Rgba32Icon& icon) {
  if (icon.rgba.empty()) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on `icon` staying alive.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                            icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

// Mesa draws with the CPU when there is no render node or when asked to.
bool software_gl() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && *forced && std::strcmp(forced, "0") != 0) return true;
  const char* driver = std::getenv("GALLIUM_DRIVER");
  if (driver && (std::strcmp(driver, "llvmpipe") == 0 || std::strcmp(driver, "softpipe") == 0)) {
    return true;
  }
  // Without a forced choice the device nodes decide: a "renderD" entry means a GPU can render,
  // while a missing directory or one without such an entry counts as software.
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (!dri) return true;
  bool render_node = false;
  while (const char* name = g_dir_read_name(dri)) {
    if (g_str_has_prefix(name, "renderD")) render_node = true;
  }
  g_dir_close(dri);
  return !render_node;
}

// Composited layers on software GL hold their tiles in memory twice and scroll slower than the
// page painted in place, so there the views are not composited. VANTORY_COMPOSITING=1 or 0
// overrides the choice, for measuring both.
WebKitHardwareAccelerationPolicy acceleration_policy() {
  // An empty value counts as unset. "0" turns compositing off and any other text turns it on.
  if (const char* forced = std::getenv("VANTORY_COMPOSITING"); forced && *forced) {
    return std::strcmp(forced, "0") == 0 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  }
  // The probe reads a directory, so its result is kept for the life of the process; the override
  // above is read on each call.
  static const bool software = software_gl();
  return software ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
}

// The settings of a window's web view.
WebKitSettings* view_settings() {
  // Returns a new reference that the caller must drop. The arguments are name and value pairs
  // ended by the null.
  return webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE,
      // window.open reaches the create signal, which hands web addresses to the browser.
      "javascript-can-open-windows-automatically", TRUE, "enable-write-console-messages-to-stdout",
      g_getenv("VANTORY_CONSOLE_TO_STDOUT") != nullptr, "hardware-acceleration-policy",
      acceleration_policy(), nullptr);
}

// Test runs may ask for a script (the file at `path`) to be evaluated in every page once it
// has loaded; its result goes to standard error as "[Test] <label> <json>".
void run_test_script(WebKitWebView* view, const std::string& label, const std::string& path) {
  // An empty path turns the feature off. Otherwise the file is read anew on each call, so an
  // edited script takes effect at the next load.
  if (path.empty()) return;
  std::ifstream in(path);
  std::stringstream body;
  body << in.rdbuf();
  struct Ctx {
    std::string label;
  };
  // The text runs as the body of an async function, so it may use await, and what it returns is
  // the result. The call comes back before the script ends, which is why the label travels in a
  // heap copy.
  webkit_web_view_call_async_javascript_function(
      view, body.str().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes ownership of the Ctx allocated below, so it is freed on the success and the error
        // path alike.
        std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        std::string text;
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          text = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          // The message goes through the JSON serializer so that quotes or line breaks in it still
          // give one valid line.
          text = std::string("{\"error\":") +
                 nlohmann::ordered_json(error ? error->message : "").dump() + "}";
          if (error) g_error_free(error);
        }
        std::fprintf(stderr, "[Test] %s %s\n", ctx->label.c_str(), text.c_str());
        std::fflush(stderr);
      },
      new Ctx{label});
}

bool web_address(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

// A web address goes to the system browser; any other address is refused
// with one line that names its scheme only (addresses carry tokens).
void leave_to_browser(const std::string& label, const char* uri) {
  std::string_view u(uri ? uri : "");
  // A web address that openable_url turns down is not opened; it falls through to the refusal
  // below.
  if (web_address(u) && openable_url(std::string(u))) {
    if (auto opened = open_with_default_handler(std::string(u)); !opened) {
      std::fprintf(stderr, "[Shell] Failed to open a web address of `%s` in the browser: %s\n",
                   label.c_str(), opened.error().c_str());
    }
    return;
  }
  // With "mailto:a" the colon is at 6 and the scheme is "mailto". A missing colon gives npos,
  // which is not below 24, so such text is logged as "unknown" and never printed itself.
  size_t colon = u.find(':');
  std::string_view scheme = colon < 24 ? u.substr(0, colon) : std::string_view("unknown");
  std::fprintf(stderr, "[Shell] Refused a navigation of `%s` to a %.*s: address\n", label.c_str(),
               static_cast<int>(scheme.size()), scheme.data());
}

// Our windows show our own pages only. Frames of other origins never load
// (the page policy allows frames of our origin only), so an address of
// another origin here is meant for the window's page.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer self) {
  // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation within our origin passes. A new-window request is ignored even for our
  // origin, and leave_to_browser then refuses it because its scheme is not a web one.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  leave_to_browser(static_cast<Window*>(self)->label(), uri);
  return TRUE;
}

// window.open makes no page of ours: a web address goes to the browser.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // Returning null tells WebKit that no new view is made. An empty or blank address names nothing
  // to open, so it is dropped without a log line.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && *uri && std::string_view(uri) != "about:blank") {
    leave_to_browser(static_cast<Window*>(self)->label(), uri);
  }
  return nullptr;
}

}  // namespace

// Lets through the one about:blank navigation that release_page starts; decide_policy would refuse
// it as a foreign address. The flag is cleared on use, so a page cannot go blank by itself
// afterwards.
gboolean Window::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (w->releasing_ && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && std::string_view(uri) == "about:blank") {
      w->releasing_ = false;
      return FALSE;
    }
  }
  return decide_policy(view, decision, type, self);
}

Window::Window(Application& app, const WindowConfig& config, WebKitWebView* related)
    : app_(app), config_(config) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK holds its own reference to a top-level window. This second one keeps window_ valid until
  // on_destroyed drops it.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.size.width, config_.size.height);
  if (config_.resizable) {
    // A resizable window opens within the screen's free area, its frame included.
    GdkDisplay* display = gdk_display_get_default();
    // Some display backends name no primary monitor, so the first one stands in. With no monitor
    // at all the configured size stays.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      const Size frame{0, config_.decorations ? kFrameAllowance : 0};
      Size fitted =
          fit_to_work_area(config_.size, config_.min_size, {area.width, area.height}, frame);
      gtk_window_set_default_size(window_, fitted.width, fitted.height);
    }
  }
  if (config_.min_size) {
    GdkGeometry hints{};
    hints.min_width = config_.min_size->width;
    hints.min_height = config_.min_size->height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!config_.resizable) {
    // A fixed size: GTK keeps a non-resizable window at its requested size.
    gtk_widget_set_size_request(GTK_WIDGET(window_), config_.size.width, config_.size.height);
  }
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config_.skip_taskbar);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config_.theme == "dark") {
    // This setting belongs to the whole process: one window with the dark theme makes GTK draw the
    // others dark too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (GdkPixbuf* icon = icon_pixbuf(app.context().default_window_icon)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  // The alpha-capable visual has to be set before the window is realized. App-paintable stops GTK
  // from filling the background with the theme's colour.
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  WebKitSettings* settings = view_settings();
  view_ = create_web_view(app, config_.label, settings, related);
  g_object_unref(settings);
  if (config_.transparent) {
    // The view paints an opaque background by default, which would cover the transparent window
    // behind it.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view is shown now so that showing the window later is enough; the window itself stays
  // hidden here.
  gtk_widget_show(GTK_WIDGET(view_));

  // The handlers get a plain `this`, so the widgets must not outlive this object; the destructor
  // sees to that through destroy().
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);
  // A WebDriver session ends by closing its browsing contexts: closing `main`
  // ends the app, as Quit does.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     if (w->label() == "main") {
                       w->app_.request_exit(0);
                     } else {
                       (void)w->hide();
                     }
                   }),
                   this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                     // Finished also arrives for the blank page of a release, so the test script
                     // runs there as well.
                     if (e == WEBKIT_LOAD_FINISHED) {
                       auto* w = static_cast<Window*>(self);
                       run_test_script(v, w->label(), w->app_.context().config.test.eval_script);
                     }
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
        auto* w = static_cast<Window*>(self);
        // Views made with `related` share a web process, so its end can concern several windows;
        // the application is told by label.
        w->app_.reload_after_web_process_ended(w->label());
      }),
      this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
}

Window::~Window() {
  destroy();
}

// Runs for the title bar's button and for close(). The handler may set prevent_close before it
// returns: TRUE then keeps the window, FALSE lets GTK destroy it, which leads to on_destroyed.
gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  WindowEvent e{WindowEvent::Kind::CloseRequested};
  if (w->handler_) w->handler_(e);
  return e.prevent_close ? TRUE : FALSE;
}

// Serves both focus signals; event->in tells gain from loss. FALSE lets GTK go on with its own
// focus handling.
gboolean Window::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* w = static_cast<Window*>(self);
  WindowEvent e{WindowEvent::Kind::FocusChanged, event->in != 0};
  if (w->handler_) w->handler_(e);
  return FALSE;
}

void Window::on_destroyed(GtkWidget*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  // The signal can come through destroy() or from GTK itself, and possibly more than once; the
  // null check makes the cleanup run a single time.
  if (!w->window_) return;
  // The timer holds a plain pointer to this object and the bridge needs view_, so both are dealt
  // with before the pointers are cleared. The reference goes last because it may free the window.
  w->cancel_release();
  release_bridge(w->view_);
  GtkWindow* window = w->window_;
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->handler_ = nullptr;
  g_object_unref(window);
}

// Needs a live view. Clearing releasing_ withdraws the pass for a blank load that is still
// undecided, so about:blank is refused again from here on.
void Window::load() {
  cancel_release();
  releasing_ = false;
  page_loaded_ = true;
  webkit_web_view_load_uri(view_, page_address(config_.url).c_str());
}

// A page that was released or never loaded stays unloaded; the next show() brings it in.
void Window::reload() {
  if (page_loaded_) load();
}

void Window::load_on_show(unsigned release_after_s) {
  load_on_show_ = true;
  release_after_s_ = release_after_s;
}

// Each hide starts the wait afresh. With 60 seconds, a window hidden at 0, shown at 30 and hidden
// again at 40 is released at about 100. Windows without load_on_show keep their page.
void Window::schedule_release() {
  cancel_release();
  if (!load_on_show_ || !page_loaded_) return;
  release_timer_ = g_timeout_add_seconds(
      release_after_s_,
      +[](gpointer self) -> gboolean {
        auto* w = static_cast<Window*>(self);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
        // cancel_release would later try to remove a source that no longer exists.
        w->release_timer_ = 0;
        if (!w->is_visible()) w->release_page();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Window::cancel_release() {
  if (release_timer_) g_source_remove(release_timer_);
  release_timer_ = 0;
}

void Window::release_page() {
  if (!view_ || !page_loaded_) return;
  // Both flags are set before the load because on_decide_policy needs releasing_ to admit
  // about:blank, and show() needs page_loaded_ false to load the page again.
  page_loaded_ = false;
  releasing_ = true;
  webkit_web_view_load_uri(view_, "about:blank");
}

void Window::deliver_event(const std::string& event, const nlohmann::ordered_json& payload) {
  // Events are for our own page only.
  if (!view_ || !is_app_origin(webkit_web_view_get_uri(view_))) return;
  nlohmann::ordered_json message = {{"event", event}, {"payload", payload}};
  // Event "tick" with payload 3 becomes a call of __deliver({"event":"tick","payload":3}). The &&
  // skips the call while the page has not set up its receiver. Invalid UTF-8 is replaced, since
  // dump would otherwise throw.
  std::string script =
      "window.__VANTORY_IPC__&&window.__VANTORY_IPC__.__deliver(" +
      message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Asks no handler, unlike close(). A second call finds window_ null and does nothing, so the
// destructor may follow an earlier destroy().
void Window::destroy() {
  cancel_release();
  if (!window_) return;
  gtk_widget_hide(GTK_WIDGET(window_));
  gtk_widget_destroy(GTK_WIDGET(window_));  // on_destroyed releases the rest
}

Expected<void> Window::show() {
  if (!window_) return Err{"window is gone"};
  // The timer is stopped first so that a window just shown cannot lose its page, and a released
  // page starts loading before the window appears.
  cancel_release();
  if (load_on_show_ && !page_loaded_) load();
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Expected<void> Window::hide() {
  if (!window_) return Err{"window is gone"};
  gtk_widget_hide(GTK_WIDGET(window_));
  schedule_release();
  return {};
}

Expected<void> Window::set_focus() {
  if (!window_) return Err{"window is gone"};
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  return {};
}

Expected<void> Window::unminimize() {
  if (!window_) return Err{"window is gone"};
  gtk_window_deiconify(window_);
  return {};
}

// Only asks: GTK sends a delete-event afterwards, and on_delete may still keep the window. Success
// here does not mean that it is gone.
Expected<void> Window::close() {
  if (!window_) return Err{"window is gone"};
  gtk_window_close(window_);
  return {};
}

bool Window::is_visible() {
  return window_ && gtk_widget_get_visible(GTK_WIDGET(window_));
}

Expected<void> Window::set_position(LogicalPosition logical) {
  if (!window_) return Err{"window is gone"};
  // GTK takes whole logical pixels; lround rounds halves away from zero, so 10.5 becomes 11 and
  // -10.5 becomes -11.
  gtk_window_move(window_, static_cast<int>(std::lround(logical.x)),
                  static_cast<int>(std::lround(logical.y)));
  return {};
}

double Window::scale_factor() {
  return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
}

std::optional<MonitorInfo> Window::current_monitor() {
  if (!window_) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window that was never realized has no GdkWindow, so the primary monitor is used, then the
  // first one. Without any monitor the answer is empty.
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports logical pixels and the result is physical: at scale 2, a 1920 by 1080 monitor at x
  // 1920 becomes 3840 by 2160 at x 3840.
  return MonitorInfo{
      {r.x * scale, r.y * scale}, r.width * scale, r.height * scale, static_cast<double>(scale)};
}

}  // namespace vantory::shell
