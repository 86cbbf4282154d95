#include <gtk/gtk.h>

#include "shell/app.h"
#include "shell/platform_services.h"
#include "shell/window.h"

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

// Operations on the calling page's own window.
class WindowService final : public Service {
 public:
  std::string name() const override { return "window"; }

  bool handle(ServiceCall& c) override {
    Window* w = c.app->find_window(c.window);
    GtkWindow* gw = w && w->alive() ? w->gtk() : nullptr;
    if (!gw) {
      c.reply(Reply::err("window " + c.window + " not found"));
      return true;
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
    auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    const std::string& op = c.operation;
    if (op == "start_dragging") {
      start_drag(gw, c);
    } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(gw)) {
        gtk_window_unmaximize(gw);
      } else if (gtk_window_get_resizable(gw)) {
        gtk_window_maximize(gw);
      }
      c.reply(Reply::ok(nullptr));
    } else if (op == "is_maximized") {
      c.reply(Reply::ok(static_cast<bool>(gtk_window_is_maximized(gw))));
    } else if (op == "is_minimized") {
      c.reply(Reply::ok((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
    } else if (op == "is_fullscreen") {
      c.reply(Reply::ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0));
    } else if (op == "is_visible") {
      c.reply(Reply::ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gw)))));
    } else if (op == "is_focused") {
      c.reply(Reply::ok(static_cast<bool>(gtk_window_is_active(gw))));
    } else if (op == "is_decorated") {
      c.reply(Reply::ok(static_cast<bool>(gtk_window_get_decorated(gw))));
    } else if (op == "is_resizable") {
      c.reply(Reply::ok(static_cast<bool>(gtk_window_get_resizable(gw))));
    } else if (op == "title") {
      const char* title = gtk_window_get_title(gw);
      c.reply(Reply::ok(title ? title : ""));
    } else if (op == "scale_factor") {
      c.reply(Reply::ok(w->scale_factor()));
    } else if (op == "inner_size" || op == "outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(gw, &width, &height);
      int s = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
      c.reply(Reply::ok(json{{"width", width * s}, {"height", height * s}}));
    } else if (op == "inner_position" || op == "outer_position") {
      int x = 0, y = 0;
      gtk_window_get_position(gw, &x, &y);
      int s = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
      c.reply(Reply::ok(json{{"x", x * s}, {"y", y * s}}));
    } else if (op == "theme") {
      c.reply(Reply::ok("dark"));
    } else {
      return false;
    }
    return true;
  }

 private:
  // Starts a move with the pointer's current position, as a title bar does.
  static void start_drag(GtkWindow* gw, ServiceCall& c) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) {
      c.reply(Reply::err("no pointer to drag the window with"));
      return;
    }
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
    c.reply(Reply::ok(nullptr));
  }
};

}  // namespace

std::unique_ptr<Service> make_window_service() {
  return std::make_unique<WindowService>();
}

}  // namespace vantory::shell
