/*
 * Answers a page's questions and commands about the window it runs in. A call's operation name is
 * looked up in kRoutes, whose entries are instances of on_window; that finds the caller's window
 * by label, runs the matching free function and sends its Reply. The free functions therefore get
 * a live GtkWindow and need no null check of their own. They keep no state and read the answer
 * from GTK at the time of the call, apart from the fixed theme.
 */
#include <gtk/gtk.h>

#include "shell/app.h"
#include "shell/platform_services.h"
#include "shell/window.h"

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

// A window that was never realized has no GdkWindow; it then has no state bits, so it counts as
// neither minimized nor fullscreen.
GdkWindowState state_of(GtkWindow* gw) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// Starts a move with the pointer's current position, as a title bar does.
Reply start_dragging(Window&, GtkWindow* gw) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Reply::err("no pointer to drag the window with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the one taken to be held during the drag, and the position is in root window
  // coordinates, as the call expects. The window manager does the moving, so the reply does not
  // wait for the drag to end.
  gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
  return Reply::ok(nullptr);
}

// A maximized window is always restored, but a fixed-size one is not maximized. That case still
// answers ok, so the caller has to ask is_maximized for the outcome.
Reply toggle_maximize(Window&, GtkWindow* gw) {
  if (gtk_window_is_maximized(gw)) {
    gtk_window_unmaximize(gw);
  } else if (gtk_window_get_resizable(gw)) {
    gtk_window_maximize(gw);
  }
  return Reply::ok(nullptr);
}

Reply is_maximized(Window&, GtkWindow* gw) {
  return Reply::ok(static_cast<bool>(gtk_window_is_maximized(gw)));
}
Reply is_minimized(Window&, GtkWindow* gw) {
  return Reply::ok((state_of(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0);
}
Reply is_fullscreen(Window&, GtkWindow* gw) {
  return Reply::ok((state_of(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
}
Reply is_visible(Window&, GtkWindow* gw) {
  return Reply::ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gw))));
}
Reply is_focused(Window&, GtkWindow* gw) {
  return Reply::ok(static_cast<bool>(gtk_window_is_active(gw)));
}
Reply is_decorated(Window&, GtkWindow* gw) {
  return Reply::ok(static_cast<bool>(gtk_window_get_decorated(gw)));
}
Reply is_resizable(Window&, GtkWindow* gw) {
  return Reply::ok(static_cast<bool>(gtk_window_get_resizable(gw)));
}
Reply title(Window&, GtkWindow* gw) {
  const char* title = gtk_window_get_title(gw);
  // GTK gives null for a window without a title, and a string must not be built from null.
  return Reply::ok(title ? title : "");
}
Reply scale_factor(Window& w, GtkWindow*) {
  return Reply::ok(w.scale_factor());
}
// Sizes and positions in physical pixels.
Reply size(Window&, GtkWindow* gw) {
  int width = 0, height = 0;
  gtk_window_get_size(gw, &width, &height);
  // GTK measures in logical pixels, so 800 by 600 at scale 2 is reported as 1600 by 1200.
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
  return Reply::ok(json{{"width", width * s}, {"height", height * s}});
}
Reply position(Window&, GtkWindow* gw) {
  int x = 0, y = 0;
  gtk_window_get_position(gw, &x, &y);
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
  return Reply::ok(json{{"x", x * s}, {"y", y * s}});
}
Reply theme(Window&, GtkWindow*) {
  // A constant answer: neither the window's configuration nor the GTK settings are read.
  return Reply::ok("dark");
}

// Operations on the calling page's own window.
class WindowService final : public Service {
 public:
  std::string name() const override { return "window"; }
  bool handle(ServiceCall& c) override { return route<WindowService>(*this, kRoutes, c); }

 private:
  // Every operation acts on the caller's window, found first.
  template <Reply (*Body)(Window&, GtkWindow*)>
  void on_window(ServiceCall& c) {
    // The window may be unknown or already destroyed while its object remains, so alive() is
    // checked as well. Either way the call gets one error reply and Body does not run.
    Window* w = c.app->find_window(c.window);
    GtkWindow* gw = w && w->alive() ? w->gtk() : nullptr;
    if (!gw) return c.reply(Reply::err("window " + c.window + " not found"));
    c.reply(Body(*w, gw));
  }

  // Body is a template argument, so each entry is a plain member pointer and the table can be
  // constexpr. A new operation needs a function with Body's signature and a line here. Several
  // names may share one function, as the inner and outer sizes do.
  static constexpr ServiceRoute<WindowService> kRoutes[] = {
      {"start_dragging", &WindowService::on_window<start_dragging>},
      {"toggle_maximize", &WindowService::on_window<toggle_maximize>},
      {"internal_toggle_maximize", &WindowService::on_window<toggle_maximize>},
      {"is_maximized", &WindowService::on_window<is_maximized>},
      {"is_minimized", &WindowService::on_window<is_minimized>},
      {"is_fullscreen", &WindowService::on_window<is_fullscreen>},
      {"is_visible", &WindowService::on_window<is_visible>},
      {"is_focused", &WindowService::on_window<is_focused>},
      {"is_decorated", &WindowService::on_window<is_decorated>},
      {"is_resizable", &WindowService::on_window<is_resizable>},
      {"title", &WindowService::on_window<title>},
      {"scale_factor", &WindowService::on_window<scale_factor>},
      {"inner_size", &WindowService::on_window<size>},
      {"outer_size", &WindowService::on_window<size>},
      {"inner_position", &WindowService::on_window<position>},
      {"outer_position", &WindowService::on_window<position>},
      {"theme", &WindowService::on_window<theme>},
  };
};

}  // namespace

std::unique_ptr<Service> make_window_service() {
  return std::make_unique<WindowService>();
}

}  // namespace vantory::shell
