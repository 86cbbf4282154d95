#include "shell/tray_icon.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vantory::shell {

namespace {

GtkWidget* build_menu(const TrayIconSpec& spec, MenuHandler* on_menu) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : spec.menu) {
    GtkWidget* w;
    if (item.id.empty()) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(w), "menu-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(
          w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
            auto* handler = static_cast<MenuHandler*>(data);
            (*handler)(static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "menu-id")));
          }),
          on_menu);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);
  return menu;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class StatusIcon final : public TrayIcon {
 public:
  StatusIcon(TrayIconSpec spec, MenuHandler on_menu)
      : spec_(std::move(spec)), on_menu_(std::move(on_menu)) {
    GBytes* bytes = g_bytes_new(spec_.rgba.data(), spec_.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec_.width,
                                                  spec_.height, spec_.width * 4);
    g_bytes_unref(bytes);
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_name(icon_, spec_.id.c_str());
    gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    menu_ = build_menu(spec_, &on_menu_);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }
  ~StatusIcon() override {
    remove();
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }
  void remove() override {
    if (!icon_) return;
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    icon_ = nullptr;
  }

 private:
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* e, gpointer self) {
    auto* s = static_cast<StatusIcon*>(self);
    TrayIconEvent ev;
    ev.button = e->button == 1   ? TrayIconEvent::Button::Left
                : e->button == 3 ? TrayIconEvent::Button::Right
                                 : TrayIconEvent::Button::Middle;
    if (e->type == GDK_2BUTTON_PRESS) {
      ev.kind = TrayIconEvent::Kind::DoubleClick;
    } else if (e->type == GDK_BUTTON_PRESS || e->type == GDK_BUTTON_RELEASE) {
      ev.kind = TrayIconEvent::Kind::Click;
      ev.state =
          e->type == GDK_BUTTON_PRESS ? TrayIconEvent::State::Down : TrayIconEvent::State::Up;
    } else {
      return FALSE;
    }
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
      ev.rect = {false, double(area.x), double(area.y), double(area.width), double(area.height)};
    }
    if (ev.kind == TrayIconEvent::Kind::Click && ev.button == TrayIconEvent::Button::Right &&
        ev.state == TrayIconEvent::State::Up) {
      gtk_menu_popup_at_pointer(GTK_MENU(s->menu_), reinterpret_cast<GdkEvent*>(e));
    }
    if (s->spec_.on_event) s->spec_.on_event(ev);
    return TRUE;
  }

  TrayIconSpec spec_;
  MenuHandler on_menu_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

// Reads lines from a FIFO: "menu <id>", "click <left|right|middle> <down|up> x y w h",
// "double <button> x y w h", "enter", "leave".
class FakeTrayIcon final : public TrayIcon {
 public:
  FakeTrayIcon(TrayIconSpec spec, MenuHandler on_menu, const std::string& path)
      : spec_(std::move(spec)), on_menu_(std::move(on_menu)) {
    ::mkfifo(path.c_str(), 0600);
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
      channel_ = g_io_channel_unix_new(fd_);
      watch_ = g_io_add_watch(channel_, G_IO_IN, on_input, this);
    }
    std::string menu;
    for (const auto& item : spec_.menu)
      menu += (menu.empty() ? "" : "|") + item.id + "=" + item.text;
    std::fprintf(stderr, "[Test] status icon %s \"%s\" %dx%d menu %s\n", spec_.id.c_str(),
                 spec_.tooltip.c_str(), spec_.width, spec_.height, menu.c_str());
    std::fflush(stderr);
  }
  ~FakeTrayIcon() override { remove(); }
  void remove() override {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (channel_) g_io_channel_unref(channel_);
    channel_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static gboolean on_input(GIOChannel*, GIOCondition, gpointer self) {
    auto* s = static_cast<FakeTrayIcon*>(self);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(s->fd_, buf, sizeof buf)) > 0) s->pending_.append(buf, size_t(n));
    size_t nl;
    while ((nl = s->pending_.find('\n')) != std::string::npos) {
      std::string line = s->pending_.substr(0, nl);
      s->pending_.erase(0, nl + 1);
      s->handle(line);
      if (s->fd_ < 0) return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  void handle(const std::string& line) {
    std::istringstream in(line);
    std::string verb, button, state;
    in >> verb;
    if (verb == "menu") {
      std::string id;
      in >> id;
      on_menu_(id);
      return;
    }
    TrayIconEvent e;
    if (verb == "enter" || verb == "leave" || verb == "move") {
      e.kind = verb == "enter"   ? TrayIconEvent::Kind::Enter
               : verb == "leave" ? TrayIconEvent::Kind::Leave
                                 : TrayIconEvent::Kind::Move;
    } else if (verb == "click" || verb == "double") {
      in >> button;
      if (verb == "click") in >> state;
      e.kind = verb == "click" ? TrayIconEvent::Kind::Click : TrayIconEvent::Kind::DoubleClick;
      e.button = button == "right"    ? TrayIconEvent::Button::Right
                 : button == "middle" ? TrayIconEvent::Button::Middle
                                      : TrayIconEvent::Button::Left;
      e.state = state == "down" ? TrayIconEvent::State::Down : TrayIconEvent::State::Up;
      in >> e.rect.x >> e.rect.y >> e.rect.width >> e.rect.height;
    } else {
      return;
    }
    if (spec_.on_event) spec_.on_event(e);
  }

  TrayIconSpec spec_;
  MenuHandler on_menu_;
  int fd_ = -1;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  std::string pending_;
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(TrayIconSpec spec, MenuHandler on_menu) {
  const char* fake = std::getenv("VANTORY_TEST_TRAY");
  if (fake && *fake)
    return std::make_unique<FakeTrayIcon>(std::move(spec), std::move(on_menu), fake);
  return std::make_unique<StatusIcon>(std::move(spec), std::move(on_menu));
}

}  // namespace vantory::shell
