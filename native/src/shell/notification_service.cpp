#include <gio/gio.h>

#include "shell/app.h"
#include "shell/platform_services.h"

namespace vantory::embedded {
extern const std::string_view notification_js;
}

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kBus = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Pending {
  ReplyFn reply;
  std::string operation;
};

// Desktop notifications through the freedesktop notification service. With no
// notification service on the session bus, permission reads as denied and a
// notification fails with the bus's error text, which callers ignore.
class NotificationService final : public Service {
 public:
  std::string name() const override { return "notification"; }
  std::string page_script() const override { return std::string(embedded::notification_js); }

  bool handle(ServiceCall& c) override {
    if (c.operation == "is_permission_granted" || c.operation == "request_permission" ||
        c.operation == "permission_state" || c.operation == "check_permissions") {
      ask_server(c);
    } else if (c.operation == "notify" || c.operation == "show") {
      notify(c);
    } else {
      return false;
    }
    return true;
  }

 private:
  static void ask_server(ServiceCall& c) {
    if (!session()) {
      c.reply(c.operation == "is_permission_granted" ? Reply::ok(false) : Reply::ok("denied"));
      return;
    }
    g_dbus_connection_call(session(), kBus, kPath, kBus, "GetServerInformation", nullptr,
                           G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                           on_server, new Pending{c.reply, c.operation});
  }

  static void on_server(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    bool present = v != nullptr;
    if (v) g_variant_unref(v);
    if (error) g_error_free(error);
    if (p->operation == "is_permission_granted") {
      p->reply(Reply::ok(present));
    } else {
      p->reply(Reply::ok(present ? "granted" : "denied"));
    }
  }

  static void notify(ServiceCall& c) {
    if (!session()) {
      c.reply(Reply::err("Failed to show the notification: no session bus"));
      return;
    }
    auto text = [&](const char* key) {
      auto it = c.args.find(key);
      return it != c.args.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("vantory"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", "Vantory", 0u, "", text("title").c_str(),
                                     text("body").c_str(), &actions, &hints, -1);
    g_dbus_connection_call(session(), kBus, kPath, kBus, "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified,
                           new Pending{c.reply, c.operation});
  }

  static void on_notified(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (v) {
      g_variant_unref(v);
      p->reply(Reply::ok(nullptr));
    } else {
      p->reply(Reply::err(std::string("Failed to show the notification: ") +
                          (error ? error->message : "no notification service")));
    }
    if (error) g_error_free(error);
  }

  static GDBusConnection* session() {
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
  }
};

}  // namespace

std::unique_ptr<Service> make_notification_service() {
  return std::make_unique<NotificationService>();
}

}  // namespace vantory::shell
