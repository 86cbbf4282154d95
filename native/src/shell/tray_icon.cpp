/*
 * Shows the application's tray icon through whichever mechanism the desktop offers. The factory at
 * the end tries a test FIFO if one is named, then a StatusNotifierItem, then an XEmbed status
 * icon, and falls back to an object that does nothing. The variants pass pointer events to the
 * handler in the spec and chosen menu ids to the menu handler. The GTK menu is shared code, built
 * up front for the XEmbed icon and on first demand for the bus item.
 */
#include "shell/tray_icon.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "shell/gobject.h"
#include "shell/tray_sni.h"

namespace vantory::shell {

namespace {

// The items keep the `on_menu` pointer itself, so the handler must stay at the same address for as
// long as the menu exists. An entry with an empty id becomes a separator.
GtkWidget* build_menu(const TrayIconSpec& spec, MenuHandler* on_menu) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : spec.menu) {
    GtkWidget* w;
    if (item.id.empty()) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_label(item.text.c_str());
      // The item owns its copy of the id and frees it with the widget, so the menu does not depend
      // on the spec's strings.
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
  // A new widget has a floating reference. Sinking it makes the caller an owner, who must both
  // destroy the menu and drop the reference.
  g_object_ref_sink(menu);
  return menu;
}

// GtkStatusIcon is deprecated in GTK 3; the warnings are silenced only up to the matching end
// macro, after this class.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class StatusIcon final : public TrayIcon {
 public:
  StatusIcon(TrayIconSpec spec, MenuHandler on_menu)
      : spec_(std::move(spec)), on_menu_(std::move(on_menu)) {
    // The pixels are copied here and the pixbuf holds its own reference to the copy. Rows are
    // tightly packed RGBA with 4 bytes a pixel, so an icon 22 pixels wide has a row stride of 88.
    GBytes* bytes = g_bytes_new(spec_.rgba.data(), spec_.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec_.width,
                                                  spec_.height, spec_.width * 4);
    g_bytes_unref(bytes);
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_name(icon_, spec_.id.c_str());
    gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    // The menu gets the address of the member, not of the moved-from parameter, which would be
    // gone when an item is chosen.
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
    // A second call does nothing, which the destructor relies on after an explicit removal. The
    // menu is kept until destruction.
    if (!icon_) return;
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    icon_ = nullptr;
  }

 private:
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* e, gpointer self) {
    auto* s = static_cast<StatusIcon*>(self);
    TrayIconEvent ev;
    // GDK numbers the buttons 1 left, 2 middle, 3 right. Other buttons also land on Middle, so
    // button 8 is reported as Middle.
    ev.button = e->button == 1   ? TrayIconEvent::Button::Left
                : e->button == 3 ? TrayIconEvent::Button::Right
                                 : TrayIconEvent::Button::Middle;
    // GDK sends the ordinary presses and releases of a double click as well, so the handler sees
    // Click events around the DoubleClick.
    if (e->type == GDK_2BUTTON_PRESS) {
      ev.kind = TrayIconEvent::Kind::DoubleClick;
    } else if (e->type == GDK_BUTTON_PRESS || e->type == GDK_BUTTON_RELEASE) {
      ev.kind = TrayIconEvent::Kind::Click;
      ev.state =
          e->type == GDK_BUTTON_PRESS ? TrayIconEvent::State::Down : TrayIconEvent::State::Up;
    } else {
      // Other event types, such as a triple press, are left to further handlers.
      return FALSE;
    }
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
      ev.rect = {false, double(area.x), double(area.y), double(area.width), double(area.height)};
    }
    // The menu opens on the release of the right button, not on the press, and the event handler
    // below is still told of that release.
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
    // Opening for both reading and writing keeps a writer on the FIFO, so the open does not wait
    // for one and a test closing its end causes no end of file. Non-blocking mode lets the read
    // loop stop once the FIFO is drained.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
      channel_ = g_io_channel_unix_new(fd_);
      watch_ = g_io_add_watch(channel_, G_IO_IN, on_input, this);
    }
    // Entries are joined as id=text with bars between them, for example "open=Open|quit=Quit"; a
    // separator has nothing before its equals sign.
    std::string menu;
    for (const auto& item : spec_.menu)
      menu += (menu.empty() ? "" : "|") + item.id + "=" + item.text;
    std::fprintf(stderr, "[Test] status icon %s \"%s\" %dx%d menu %s\n", spec_.id.c_str(),
                 spec_.tooltip.c_str(), spec_.width, spec_.height, menu.c_str());
    std::fflush(stderr);
  }
  ~FakeTrayIcon() override { remove(); }
  void remove() override {
    // The watch goes first, so the loop no longer polls the descriptor when it is closed.
    // Resetting each member makes repeated calls harmless.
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
    // Only complete lines are handled. If "menu qu" arrives first and "it" with a newline later,
    // the first part waits in `pending_` and one line "menu quit" is handled.
    while ((nl = s->pending_.find('\n')) != std::string::npos) {
      std::string line = s->pending_.substr(0, nl);
      s->pending_.erase(0, nl + 1);
      s->handle(line);
      // Handling a line can lead to remove(), which closes the FIFO and sets the descriptor to -1;
      // the remaining lines are then dropped.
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
      // "click right up 10 20 24 24" gives a Right click, Up, at 10,20 with size 24 by 24. A
      // "double" line has no state word, so its state reads as Up.
      e.state = state == "down" ? TrayIconEvent::State::Down : TrayIconEvent::State::Up;
      in >> e.rect.x >> e.rect.y >> e.rect.width >> e.rect.height;
    } else {
      // A line with an unknown verb is ignored and reaches no handler.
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

// A StatusNotifierItem on the session bus; the host draws it and shows its menu.
class SniTrayIcon final : public TrayIcon {
 public:
  SniTrayIcon(TrayIconSpec spec, MenuHandler on_menu)
      : spec_(std::move(spec)), on_menu_(std::move(on_menu)) {}
  ~SniTrayIcon() override {
    remove();
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  // Starting is separate from construction because it can fail and must report why. Two hooks
  // capture this object, so it has to stay at its address while the item exists.
  Expected<void> start(GDBusConnection* bus) {
    StatusNotifierItem::Hooks hooks;
    hooks.on_event = spec_.on_event;
    hooks.on_menu = [this](const std::string& id) { on_menu_(id); };
    hooks.context_menu = [this](int x, int y) { popup(x, y); };
    auto item = StatusNotifierItem::start(bus, spec_, std::move(hooks));
    if (!item) return Err{item.error()};
    item_ = std::move(*item);
    return {};
  }
  // Dropping the item releases the hooks that point back here; the destructor does this before it
  // destroys the menu.
  void remove() override { item_.reset(); }

 private:
  // For hosts that show no menu of their own: ours, at the given point of the screen.
  void popup(int x, int y) {
    // The menu is built at the first request and reused afterwards.
    if (!menu_) menu_ = build_menu(spec_, &on_menu_);
    GdkWindow* root = gdk_get_default_root_window();
    // A rectangle of one pixel with both anchors north-west puts the menu's top left corner at the
    // point, so 100,50 opens it from there to the right and down.
    GdkRectangle at{x, y, 1, 1};
    if (root) {
      gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
    }
  }

  TrayIconSpec spec_;
  MenuHandler on_menu_;
  std::unique_ptr<StatusNotifierItem> item_;
  GtkWidget* menu_ = nullptr;
};

// Whether an XEmbed system tray (the owner of _NET_SYSTEM_TRAY_Sn) runs on this X screen.
bool xembed_tray_present() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  // The X11 calls below are valid only on an X11 display; on Wayland the answer is no.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  // The selection is named per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0". A running tray owns
  // it, so no owner means no tray.
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom atom = XInternAtom(x, selection.c_str(), False);
  return XGetSelectionOwner(x, atom) != None;
#else
  return false;
#endif
}

void tray_line(const std::string& line) {
  std::fprintf(stderr, "[Tray] %s\n", line.c_str());
  std::fflush(stderr);
}

// Nothing to show: no host of either kind and no session bus to wait on.
class NoTrayIcon final : public TrayIcon {
 public:
  void remove() override {}
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(TrayIconSpec spec, MenuHandler on_menu,
                                         const std::string& fake_fifo) {
  // A named FIFO skips all detection, so neither the session bus nor the display is consulted.
  if (!fake_fifo.empty())
    return std::make_unique<FakeTrayIcon>(std::move(spec), std::move(on_menu), fake_fifo);

  // A watcher on the session bus first: it is what today's panels show. Without one, an
  // XEmbed tray. Without either, the item waits on the bus for a watcher that starts later.
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // A failed connection leaves `bus` null, and the test short-circuits before the watcher is asked
  // for.
  bool watcher = bus && watcher_present(bus.get());
  if (!watcher && xembed_tray_present()) {
    return std::make_unique<StatusIcon>(std::move(spec), std::move(on_menu));
  }
  // Without a bus `watcher` is false, so the XEmbed tray has already been tried and ruled out
  // here.
  if (!bus) {
    tray_line(
        "No notification area: no StatusNotifierWatcher (no session bus) and no XEmbed "
        "tray; running without an icon");
    return std::make_unique<NoTrayIcon>();
  }
  if (!watcher) {
    tray_line(
        "No notification area: no StatusNotifierWatcher and no XEmbed tray; the icon "
        "appears when a StatusNotifierWatcher starts");
  }
  auto icon = std::make_unique<SniTrayIcon>(std::move(spec), std::move(on_menu));
  // A failed start is logged and replaced by the inert icon, so the caller gets an object on this
  // path too and need not test for null.
  if (auto started = icon->start(bus.get()); !started) {
    tray_line(started.error() + "; running without an icon");
    return std::make_unique<NoTrayIcon>();
  }
  return icon;
}

}  // namespace vantory::shell
