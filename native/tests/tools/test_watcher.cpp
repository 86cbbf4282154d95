// A StatusNotifierWatcher for desktop tests, on the session bus of DBUS_SESSION_BUS_ADDRESS.
// It prints one JSON object a line: {"ready":true} once it owns the watcher's name,
// {"registered":SERVICE,"sender":NAME} for each item that registers, and one
// {"reply":COMMAND,...} for each command read from standard input, where it acts as a panel
// on the last item registered:
//   item            the item's properties      ({"value":{...}})
//   activate X Y    Activate(X, Y)             (also secondary X Y, context X Y)
//   layout          the menu's GetLayout(0, -1, [])
//   event ID [KIND] the menu's Event(ID, KIND, 0, 0); KIND "clicked" when not given
//   events ID...    one EventGroup of "clicked" events ({"value":[idErrors]})
// It ends when standard input closes.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;
std::string item_dest, item_path, registered;
std::string pending;

void out(const json& j) {
  std::cout << j.dump() << std::endl;
}

json to_json(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
    gsize n = 0;
    auto* p = static_cast<const uint8_t*>(g_variant_get_fixed_array(v, &n, 1));
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (gsize i = 0; i < n; ++i) {
      s += hex[p[i] >> 4];
      s += hex[p[i] & 15];
    }
    return s;
  }
  switch (g_variant_classify(v)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return bool(g_variant_get_boolean(v));
    case G_VARIANT_CLASS_INT32:
      return g_variant_get_int32(v);
    case G_VARIANT_CLASS_UINT32:
      return g_variant_get_uint32(v);
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE:
      return g_variant_get_string(v, nullptr);
    case G_VARIANT_CLASS_VARIANT: {
      GVariant* inner = g_variant_get_variant(v);
      json j = to_json(inner);
      g_variant_unref(inner);
      return j;
    }
    case G_VARIANT_CLASS_ARRAY:
      if (g_variant_type_is_dict_entry(g_variant_type_element(g_variant_get_type(v)))) {
        json obj = json::object();
        for (gsize i = 0; i < g_variant_n_children(v); ++i) {
          GVariant* entry = g_variant_get_child_value(v, i);
          GVariant* key = g_variant_get_child_value(entry, 0);
          GVariant* value = g_variant_get_child_value(entry, 1);
          obj[g_variant_get_string(key, nullptr)] = to_json(value);
          g_variant_unref(value);
          g_variant_unref(key);
          g_variant_unref(entry);
        }
        return obj;
      }
      [[fallthrough]];
    case G_VARIANT_CLASS_TUPLE: {
      json arr = json::array();
      for (gsize i = 0; i < g_variant_n_children(v); ++i) {
        GVariant* child = g_variant_get_child_value(v, i);
        arr.push_back(to_json(child));
        g_variant_unref(child);
      }
      return arr;
    }
    default: {
      gchar* text = g_variant_print(v, TRUE);
      json j = text;
      g_free(text);
      return j;
    }
  }
}

// Calls a method of the item (path "item") or of its menu; answers the reply or the error.
json call(const char* path, const char* iface, const char* method, GVariant* args) {
  if (item_dest.empty()) return {{"error", "no item registered"}};
  GError* error = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(bus, item_dest.c_str(), path, iface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
  if (!r) {
    json j = {{"error", error->message}};
    g_error_free(error);
    return j;
  }
  json j = {{"ok", true}, {"value", to_json(r)}};
  g_variant_unref(r);
  return j;
}

std::string menu_path() {
  json r = call(item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  return r.contains("value") ? r["value"][0].get<std::string>() : "/";
}

void command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  json reply;
  if (verb == "item") {
    reply = call(item_path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                 g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    if (reply.contains("value")) reply["value"] = reply["value"][0];
  } else if (verb == "activate" || verb == "secondary" || verb == "context") {
    int x = 0, y = 0;
    in >> x >> y;
    const char* method = verb == "activate"    ? "Activate"
                         : verb == "secondary" ? "SecondaryActivate"
                                               : "ContextMenu";
    reply =
        call(item_path.c_str(), "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", x, y));
  } else if (verb == "layout") {
    std::string path = menu_path();
    reply = call(path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  } else if (verb == "event") {
    int id = 0;
    std::string kind;
    in >> id >> kind;
    if (kind.empty()) kind = "clicked";
    std::string path = menu_path();
    reply = call(path.c_str(), "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", id, kind.c_str(), g_variant_new_int32(0), 0u));
  } else if (verb == "events") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(isvu)"));
    int id;
    while (in >> id) g_variant_builder_add(&b, "(isvu)", id, "clicked", g_variant_new_int32(0), 0u);
    std::string path = menu_path();
    reply =
        call(path.c_str(), "com.canonical.dbusmenu", "EventGroup", g_variant_new("(a(isvu))", &b));
  } else {
    reply = {{"error", "unknown command"}};
  }
  reply["reply"] = verb;
  out(reply);
}

gboolean on_stdin(GIOChannel*, GIOCondition cond, gpointer) {
  char buf[4096];
  ssize_t n = ::read(0, buf, sizeof buf);
  if (n > 0) {
    pending.append(buf, size_t(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty()) command(line);
    }
    return G_SOURCE_CONTINUE;
  }
  if (n < 0 && !(cond & G_IO_HUP)) return G_SOURCE_CONTINUE;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

void on_method(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    registered = service;
    if (service[0] == '/') {
      item_dest = sender;
      item_path = service;
    } else {
      item_dest = service;
      item_path = "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
    g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", service), nullptr);
    out({{"registered", registered}, {"sender", sender}});
  } else {
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
  if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
    const char* items[] = {registered.c_str(), nullptr};
    return g_variant_new_strv(items, registered.empty() ? 0 : 1);
  }
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "test watcher: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 answer = 0;
  if (r) g_variant_get(r, "(u)", &answer);
  if (answer != 1) {
    std::fprintf(stderr, "test watcher: cannot own org.kde.StatusNotifierWatcher\n");
    return 1;
  }
  g_variant_unref(r);
  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  out({{"ready", true}});
  g_main_loop_run(loop);
  return 0;
}
