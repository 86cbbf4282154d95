/*
 * Publishes a tray icon and its menu as two D-Bus objects and turns the calls that hosts make on
 * them into hook calls. start() copies the spec into the item, exports both objects, picks a bus
 * name and then watches for the watcher, whose appearance triggers registration. From then on
 * GDBus calls enter through kVTable and reach property() and method(), which answer from the
 * copied fields. The free functions build the menu's variants, numbering the root 0 and the
 * entries from 1. The destructor undoes the steps of start(), as GDBus holds the item as a raw
 * pointer.
 */
#include "shell/tray_sni.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vantory::shell {

namespace {

// GDBus dispatches by this description: it refuses undeclared methods and arguments of another
// type before method() runs, which is why method() unpacks its parameters unchecked. A method or
// property added here also needs a branch in method() or property(), and the type strings must
// match the variants built there.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

// Parsed on the first call and kept for the life of the process, so callers must not unref it.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return info;
}

// An empty array needs its element type spelled out, as there is no child to infer it from. The
// result is floating, and the variant it is packed into takes it over.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// No names means no filter: an empty list is how dbusmenu callers ask for every property.
bool wanted(const std::vector<std::string>& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// With three entries the nodes 0 to 3 are valid, and entry n sits at menu[n - 1].
bool valid_node(const std::vector<TrayMenuItem>& menu, int node) {
  return node >= 0 && node <= static_cast<int>(menu.size());
}

std::vector<std::string> string_list(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  // "&s" lends pointers into the array, so the strings are copied and the caller may drop its
  // reference once this returns.
  const char* s;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

void stderr_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::vector<uint8_t> argb32_network_order(const std::vector<uint8_t>& rgba) {
  // Rounds down to whole pixels: 10 input bytes give 8 output bytes, and the loop stops after i =
  // 4 because 8 + 3 is past the end.
  std::vector<uint8_t> out(rgba.size() / 4 * 4);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    // Alpha moves from last to first: the pixel 10, 20, 30, 255 becomes 255, 10, 20, 30. Placing
    // single bytes makes the result independent of the machine's byte order.
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

std::string dbusmenu_label(const std::string& text) {
  std::string out;
  // Going byte by byte works for UTF-8, where '_' cannot be part of a longer character. "Save_as"
  // becomes "Save__as".
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

GVariant* dbusmenu_properties(const std::vector<TrayMenuItem>& menu, int node,
                              const std::vector<std::string>& names) {
  if (!valid_node(menu, node)) return nullptr;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  // Takes over the floating value either way: the builder consumes a wanted one, and an unwanted
  // one is sunk and released here, or it would leak.
  auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name)) {
      g_variant_builder_add(&b, "{sv}", name, value);
    } else {
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  // There are three kinds of node: the root, which just says that it opens a submenu; a separator,
  // recognised by its empty id; and a plain entry with a label.
  if (node == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else if (const auto& item = menu[size_t(node - 1)]; item.id.empty()) {
    add("type", g_variant_new_string("separator"));
    add("visible", g_variant_new_boolean(TRUE));
  } else {
    add("label", g_variant_new_string(dbusmenu_label(item.text).c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
  }
  // A node with none of the named properties still yields an empty dictionary, so nullptr means
  // one thing: no such node.
  return g_variant_builder_end(&b);
}

GVariant* dbusmenu_layout(const std::vector<TrayMenuItem>& menu, int parent, int depth,
                          const std::vector<std::string>& names) {
  // Building the properties first also checks `parent`, so an unknown node returns before the
  // children builder needs cleaning up.
  GVariant* props = dbusmenu_properties(menu, parent, names);
  if (!props) return nullptr;
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // The menu is one level deep, so just the root has children. Depth is compared with 0 for
  // inequality so that -1 passes; the entries then get -2, which has no effect because they do not
  // expand.
  if (parent == 0 && depth != 0) {
    for (int n = 1; n <= static_cast<int>(menu.size()); ++n) {
      g_variant_builder_add(&children, "v", dbusmenu_layout(menu, n, depth - 1, names));
    }
  }
  // "@a{sv}" takes over the floating props and "av" ends the children builder, so neither is freed
  // here.
  return g_variant_new("(i@a{sv}av)", parent, props, &children);
}

// Blocks for a round trip to the bus daemon. A failed call counts as no watcher.
bool watcher_present(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

// The user data is the raw item, so both objects must be unregistered before it dies. GDBus wants
// an error set when a getter returns null, so the getter adds one and property() can signal an
// unknown name by nullptr alone. There is no setter, as the interfaces declare their properties
// read-only.
const GDBusInterfaceVTable StatusNotifierItem::kVTable = {
    [](GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name,
       GVariant* params, GDBusMethodInvocation* inv,
       gpointer self) { static_cast<StatusNotifierItem*>(self)->method(iface, name, params, inv); },
    [](GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name,
       GError** error, gpointer self) -> GVariant* {
      GVariant* v = static_cast<StatusNotifierItem*>(self)->property(iface, name);
      if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", name);
      return v;
    },
    nullptr,
    {}};

// The objects are exported before the name is requested and the watcher is told, so a host that
// hears of the item can already read it. An early Err return destroys the half-built item, whose
// destructor undoes just the steps that were taken.
Expected<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::start(GDBusConnection* bus,
                                                                        const TrayIconSpec& spec,
                                                                        Hooks hooks) {
  GDBusNodeInfo* info = node_info();
  if (!info) return Err{"the item's interface description does not parse"};
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->bus_ = static_cast<GDBusConnection*>(g_object_ref(bus));
  item->id_ = spec.id;
  item->title_ = spec.tooltip;
  item->width_ = spec.width;
  item->height_ = spec.height;
  // Converted once here, since property() sends the same bytes on each read.
  item->argb_ = argb32_network_order(spec.rgba);
  item->menu_ = spec.menu;
  item->hooks_ = std::move(hooks);
  item->cancel_ = g_cancellable_new();

  GError* error = nullptr;
  item->item_reg_ = g_dbus_connection_register_object(
      bus, kItemPath, g_dbus_node_info_lookup_interface(info, kItemIface), &kVTable, item.get(),
      nullptr, &error);
  // Skipped after a failed first export, so that `error` is not passed on while already set.
  // menu_reg_ then stays 0, and the one test below covers both failures.
  if (item->item_reg_) {
    item->menu_reg_ = g_dbus_connection_register_object(
        bus, kMenuPath, g_dbus_node_info_lookup_interface(info, kMenuIface), &kVTable, item.get(),
        nullptr, &error);
  }
  if (!item->menu_reg_) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Err{"cannot export the notification-area item: " + why};
  }

  // A name of our own, as the protocol names items; the unique name when it is taken.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // Stays 0 when the call fails, which leads to the unique name just as a name held by someone
  // else does.
  guint32 answer = 0;
  if (r) {
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
  }
  // In the bus daemon's replies 1 means that we became the owner and 4 that this connection
  // already was. Either way the destructor has to release the name.
  item->owns_name_ = answer == 1 || answer == 4;
  item->bus_name_ = item->owns_name_ ? name : g_dbus_connection_get_unique_name(bus);

  // The callback fires for a watcher that is already running as well as for one that starts later,
  // so there is no separate first registration, and a restarted watcher is told of the item again.
  item->watch_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->register_with_watcher();
      },
      nullptr, item.get(), nullptr);
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling makes a registration still in flight end as cancelled, which its callback does not
  // report. That callback is given no item pointer, so it may run after this destructor.
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  // Each step tests its own field because start() can give up midway. The watch and both
  // registrations hold the raw item pointer, so none of them may outlive it.
  if (watch_) g_bus_unwatch_name(watch_);
  if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
  if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
  if (owns_name_) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName",
                                              g_variant_new("(s)", bus_name_.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  // Pushes out queued messages while the connection is still held, which matters when the process
  // exits right after. The unref gives back the reference taken in start().
  if (bus_) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

// The call is asynchronous, so a slow watcher does not hold up the main loop. It passes a bus name
// and no path; hosts then look for the item at the conventional kItemPath.
void StatusNotifierItem::register_with_watcher() {
  g_dbus_connection_call(
      bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      [](GObject* source, GAsyncResult* res, gpointer) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (r) g_variant_unref(r);
        if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          stderr_line(std::string("[Tray] The StatusNotifierWatcher refused the icon: ") +
                      error->message);
        }
        g_clear_error(&error);
      },
      nullptr);
  // Hosts that had fetched the menu before read it again.
  g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, kMenuIface, "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

// The fields read here do not change after start(). An interface other than the menu's is taken to
// be the item's, as those two are the ones registered with kVTable.
GVariant* StatusNotifierItem::property(const char* iface, const char* name) {
  auto is = [&](const char* n) { return std::strcmp(name, n) == 0; };
  if (std::strcmp(iface, kMenuIface) == 0) {
    if (is("Version")) return g_variant_new_uint32(3);
    if (is("TextDirection")) return g_variant_new_string("ltr");
    if (is("Status")) return g_variant_new_string("normal");
    if (is("IconThemePath")) return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id")) return g_variant_new_string(id_.c_str());
  if (is("Title")) return g_variant_new_string(title_.c_str());
  if (is("Status")) return g_variant_new_string("Active");
  if (is("WindowId")) return g_variant_new_int32(0);
  if (is("IconThemePath") || is("IconName") || is("OverlayIconName") || is("AttentionIconName") ||
      is("AttentionMovieName")) {
    return g_variant_new_string("");
  }
  if (is("IconPixmap")) {
    // Offers a single size: the array holds one struct of width, height and bytes. The pixels are
    // copied into the variant, so argb_ stays ours.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(
        &b, "(ii@ay)", width_, height_,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1));
    return g_variant_builder_end(&b);
  }
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return no_pixmaps();
  if (is("ToolTip")) return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), title_.c_str(), "");
  // FALSE tells hosts to send Activate on a primary click instead of opening the menu themselves.
  if (is("ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (is("Menu")) return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// The reply functions take over `inv`, so each path must answer exactly once and leave it alone
// afterwards. Hooks run after the reply, so a slow handler does not keep the host waiting.
void StatusNotifierItem::method(const char* iface, const char* name, GVariant* params,
                                GDBusMethodInvocation* inv) {
  auto is = [&](const char* n) { return std::strcmp(name, n) == 0; };
  auto invalid = [&](const char* what) {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "%s", what);
  };
  if (std::strcmp(iface, kItemIface) == 0) {
    gint32 x = 0, y = 0;
    // Handled before the unpacking below because its arguments are (is), not the (ii) that the
    // other three methods share. Scrolling is acknowledged and reported to no hook.
    if (is("Scroll")) {
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    g_variant_get(params, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(inv, nullptr);
    // The host gives the click's position on the screen; it stands for the icon's place.
    TrayIconEvent e;
    e.kind = TrayIconEvent::Kind::Click;
    e.state = TrayIconEvent::State::Up;
    e.rect = {true, double(x), double(y), 0, 0};
    if (is("Activate")) {
      e.button = TrayIconEvent::Button::Left;
    } else if (is("SecondaryActivate")) {
      e.button = TrayIconEvent::Button::Middle;
    } else {  // ContextMenu
      e.button = TrayIconEvent::Button::Right;
      // A right click reaches two hooks: this one to show the menu, then on_event as for the other
      // buttons.
      if (hooks_.context_menu) hooks_.context_menu(x, y);
    }
    if (hooks_.on_event) hooks_.on_event(e);
    return;
  }

  if (is("GetLayout")) {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    // string_list copies the names, so they can be released before the reply. A null layout means
    // that `parent` is out of range.
    GVariant* layout = dbusmenu_layout(menu_, parent, depth, string_list(names));
    g_variant_unref(names);
    if (!layout) return invalid("no such menu entry");
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision_, layout));
  } else if (is("GetGroupProperties")) {
    GVariant *ids = nullptr, *names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    std::vector<std::string> wanted_names = string_list(names);
    std::vector<int> nodes;
    gsize n = 0;
    const gint32* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, 4));
    nodes.assign(raw, raw + n);
    // An empty id list asks for all nodes, the root included: a menu of three entries gives 0, 1,
    // 2, 3.
    if (nodes.empty()) {
      for (int i = 0; i <= static_cast<int>(menu_.size()); ++i) nodes.push_back(i);
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (int node : nodes) {
      // Unknown ids are left out instead of failing the call, so the answer can be shorter than
      // the request.
      if (GVariant* p = dbusmenu_properties(menu_, node, wanted_names)) {
        g_variant_builder_add(&b, "(i@a{sv})", node, p);
      }
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
  } else if (is("GetProperty")) {
    gint32 node = 0;
    const char* prop = nullptr;
    g_variant_get(params, "(i&s)", &node, &prop);
    // Filtering by the one name gives a dictionary of at most one property. The lookup returns its
    // own reference, so the dictionary can be released first; an unknown node and an unknown name
    // end in the same error.
    GVariant* props = dbusmenu_properties(menu_, node, {prop});
    GVariant* value = props ? g_variant_lookup_value(props, prop, nullptr) : nullptr;
    if (props) g_variant_unref(g_variant_ref_sink(props));
    if (!value) return invalid("no such property");
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (is("Event") || is("EventGroup")) {
    // Each clicked entry reaches the menu handler once; unknown ids come back as errors.
    std::vector<std::string> clicked;
    std::vector<gint32> errors;
    // Gathers clicks instead of calling the hook, so that the reply can go out first. Events other
    // than "clicked", and clicks on a separator, are accepted without effect.
    auto take = [&](gint32 node, const char* event) {
      if (node < 1 || node > static_cast<int>(menu_.size())) {
        errors.push_back(node);
      } else if (std::strcmp(event, "clicked") == 0 && !menu_[size_t(node - 1)].id.empty()) {
        clicked.push_back(menu_[size_t(node - 1)].id);
      }
    };
    if (is("Event")) {
      gint32 node = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&svu)", &node, &event, nullptr, nullptr);
      take(node, event);
      // A single event fails the whole call on a bad id, while the group below lists bad ids in
      // its reply and still delivers the rest: with two entries, clicks on 1 and 7 call on_menu
      // for entry 1 and return [7].
      if (!errors.empty()) return invalid("no such menu entry");
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 node = 0;
      const char* event = nullptr;
      while (g_variant_iter_next(it, "(i&svu)", &node, &event, nullptr, nullptr)) {
        take(node, event);
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, errors.data(),
                                                                errors.size(), 4)));
    }
    for (const auto& id : clicked) {
      if (hooks_.on_menu) hooks_.on_menu(id);
    }
  } else if (is("AboutToShow")) {
    gint32 node = 0;
    g_variant_get(params, "(i)", &node);
    if (!valid_node(menu_, node)) return invalid("no such menu entry");
    // FALSE says that the layout a host already has is still current, as menu_ does not change
    // after start().
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (is("AboutToShowGroup")) {
    GVariant* ids = nullptr;
    g_variant_get(params, "(@ai)", &ids);
    gsize n = 0;
    // `raw` points into `ids`, so `ids` is released after the loop has copied the unknown ones.
    const gint32* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, 4));
    std::vector<gint32> errors;
    for (gsize i = 0; i < n; ++i) {
      if (!valid_node(menu_, raw[i])) errors.push_back(raw[i]);
    }
    g_variant_unref(ids);
    // The first array, the ids that need an update, is empty for the same reason as in
    // AboutToShow; the second holds the unknown ids.
    g_dbus_method_invocation_return_value(
        inv, g_variant_new(
                 "(@ai@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, 4),
                 g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, errors.data(), errors.size(), 4)));
  } else {
    // Reached when a method is declared in kItemXml without a branch here, as GDBus itself refuses
    // undeclared ones.
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", name);
  }
}

}  // namespace vantory::shell
