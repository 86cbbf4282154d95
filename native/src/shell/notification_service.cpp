/*
 * Shows desktop notifications and reports permission by calling the notification service over the
 * session bus. Bus calls are asynchronous: each carries a heap-allocated state object with the
 * reply, which its callback takes over and frees. A permission question takes one call, while a
 * notification takes two, first GetCapabilities to learn how the body must be written, then Notify
 * from that call's callback. The calls share one bus connection, which session() opens on first
 * use.
 */
#include <gio/gio.h>

#include "lib/handlers/notification_text.h"
#include "shell/app.h"
#include "shell/platform_services.h"

namespace vantory::embedded {
extern const std::string_view notification_js;
}

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* kBus = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Pending {
  ReplyFn reply;
  bool as_flag = false;  // permission answered as true/false, else as "granted"/"denied"
};

// Desktop notifications through the freedesktop notification service. With no
// notification service on the session bus, permission reads as denied and a
// notification fails with the bus's error text, which callers ignore.
class NotificationService final : public Service {
 public:
  std::string name() const override { return "notification"; }
  std::string page_script() const override { return std::string(embedded::notification_js); }

  bool handle(ServiceCall& c) override { return route<NotificationService>(*this, kRoutes, c); }

 private:
  void is_permission_granted(ServiceCall& c) { ask_server(c, true); }
  void permission_state(ServiceCall& c) { ask_server(c, false); }

  // Permission is granted when a notification service answers.
  static void ask_server(ServiceCall& c, bool as_flag) {
    // Without a bus there is nobody to ask, so the answer is given at once, in the shape the
    // operation promises.
    if (!session()) {
      c.reply(as_flag ? Reply::ok(false) : Reply::ok("denied"));
      return;
    }
    // Waits at most 2000 ms for an answer; a timeout ends in on_server like any other failure and
    // reads as denied.
    g_dbus_connection_call(session(), kBus, kPath, kBus, "GetServerInformation", nullptr,
                           G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                           on_server, new Pending{c.reply, as_flag});
  }

  static void on_server(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    // Only whether an answer came counts; its four texts are not looked at.
    bool present = v != nullptr;
    if (v) g_variant_unref(v);
    if (error) g_error_free(error);
    if (p->as_flag) {
      p->reply(Reply::ok(present));
    } else {
      p->reply(Reply::ok(present ? "granted" : "denied"));
    }
  }

  // `title` and `body`: texts, absent or null for none.
  void notify(ServiceCall& c) {
    // Both texts are checked before the bus is used, so a wrong argument is reported even when
    // there is no session bus.
    auto title = args::optional_text(c, "title");
    if (!title) return c.reply(Reply::err(title.error()));
    auto body = args::optional_text(c, "body");
    if (!body) return c.reply(Reply::err(body.error()));
    if (!session()) {
      c.reply(Reply::err("Failed to show the notification: no session bus"));
      return;
    }
    // A server that renders markup in bodies gets the body escaped: names stay text.
    g_dbus_connection_call(session(), kBus, kPath, kBus, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           on_capabilities,
                           new Texts{title->value_or(""), body->value_or(""), c.reply});
  }

  // What must survive from notify() until on_capabilities() can build the notification.
  struct Texts {
    std::string title, body;
    ReplyFn reply;
  };

  static void on_capabilities(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Texts> t(static_cast<Texts*>(data));
    // The error is not asked for, because a failure here is not final: `markup` stays false and
    // Notify is still sent, so its result decides the reply.
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
    bool markup = false;
    if (v) {
      GVariantIter* it = nullptr;
      const gchar* cap = nullptr;
      // The iterator is allocated here and freed below; "&s" only borrows each text from `v`, so
      // `v` must outlive the loop.
      g_variant_get(v, "(as)", &it);
      while (g_variant_iter_next(it, "&s", &cap)) markup |= g_strcmp0(cap, "body-markup") == 0;
      g_variant_iter_free(it);
      g_variant_unref(v);
    }
    std::string body = notification_body(t->body, markup);
    // No actions are offered, but the signature still needs the array; giving its type at init
    // makes an empty one valid.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("vantory"));
    // In the notification protocol 0 means that no earlier notification is replaced, and -1 leaves
    // the display time to the server. g_variant_new copies the texts and ends both builders, and
    // the bus call takes over the floating result.
    GVariant* params = g_variant_new("(susssasa{sv}i)", "Vantory", 0u, "", t->title.c_str(),
                                     body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(session(), kBus, kPath, kBus, "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified,
                           new Pending{std::move(t->reply)});
  }

  static void on_notified(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    // Success answers null; the id the server returns is dropped.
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
    // Connects synchronously on the first call and keeps the result, null included, for the life
    // of the process.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
  }

  // Asking for permission shows no prompt: it only reads the state, as the two check operations
  // do. "show" is another name for "notify".
  static constexpr ServiceRoute<NotificationService> kRoutes[] = {
      {"is_permission_granted", &NotificationService::is_permission_granted},
      {"request_permission", &NotificationService::permission_state},
      {"permission_state", &NotificationService::permission_state},
      {"check_permissions", &NotificationService::permission_state},
      {"notify", &NotificationService::notify},
      {"show", &NotificationService::notify},
  };
};

}  // namespace

std::unique_ptr<Service> make_notification_service() {
  return std::make_unique<NotificationService>();
}

}  // namespace vantory::shell
