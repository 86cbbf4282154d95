#include "shell/bridge.h"

#include <atomic>
#include <memory>

#include "lib/core/assets.h"
#include "lib/core/base64.h"
#include "lib/core/bridge_wire.h"
#include "lib/core/permissions.h"
#include "shell/app.h"
#include "shell/automation.h"
#include "shell/main_thread.h"
#include "shell/window.h"

namespace vantory::embedded {
extern const std::string_view bridge_js;
}

namespace vantory::shell {

namespace {

using nlohmann::ordered_json;

constexpr const char* kHandlerName = "vantory";

struct ViewBridge {
  Application* app;
  std::string label;
  WebKitWebView* view = nullptr;
  bool released = false;
};

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

std::string property_text(JSCValue* object, const char* name) {
  GPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return {};
  GChars s(jsc_value_to_string(v.get()));
  return s ? std::string(s.get()) : std::string();
}

json property_json(JSCValue* object, const char* name) {
  GPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || jsc_value_is_undefined(v.get()) || jsc_value_is_null(v.get())) return json::object();
  GChars text(jsc_value_to_json(v.get(), 0));
  if (!text) return json::object();
  return json::parse(text.get(), nullptr, false);
}

// Byte arguments travel beside the JSON ones, as base64 texts in `bytes` (typed
// arrays do not survive the message): read as plain strings, they skip the JSON
// rendering and parsing that costs about 60 ms per MiB.
void merge_byte_arguments(JSCValue* message, json& args) {
  GPtr<JSCValue> bytes(jsc_value_object_get_property(message, "bytes"));
  if (!bytes || !jsc_value_is_object(bytes.get()) || !args.is_object()) return;
  gchar** names = jsc_value_object_enumerate_properties(bytes.get());
  for (gchar** name = names; name && *name; ++name) {
    GPtr<JSCValue> v(jsc_value_object_get_property(bytes.get(), *name));
    if (!v || !jsc_value_is_string(v.get())) continue;
    GChars text(jsc_value_to_string(v.get()));
    if (text) args[*name] = std::string(text.get());
  }
  g_strfreev(names);
}

bool property_bool(JSCValue* object, const char* name) {
  GPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  return v && jsc_value_is_boolean(v.get()) && jsc_value_to_boolean(v.get());
}

std::string dump(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// How a call came: its text or an object. It is answered in the same form.
enum class Wire { Text, Object };

// Answers one call on the main thread, while the view still shows our page.
void send_reply(JSCContext* ctx, WebKitScriptMessageReply* reply, GWeakRef* view, Reply r,
                bool binary, Wire wire) {
  auto* shown = static_cast<WebKitWebView*>(g_weak_ref_get(view));
  bool ours = shown && is_app_origin(webkit_web_view_get_uri(shown));
  if (shown) g_object_unref(shown);
  if (!ours) {
    webkit_script_message_reply_return_error_message(reply, "The page has changed");
    return;
  }
  GPtr<JSCValue> value;
  if (wire == Wire::Text) {
    std::string text = bridge_reply_text(r, binary);
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    value = GPtr<JSCValue>(jsc_value_new_string_from_bytes(ctx, bytes));
    g_bytes_unref(bytes);
  } else if (r.kind == Reply::Kind::Bytes && binary) {
    // This WebKit passes neither ArrayBuffers nor typed arrays back through a
    // message reply: bytes travel as base64 text, which the bridge script
    // turns into an ArrayBuffer.
    json message = {{"b64", base64_encode(r.bytes.data(), r.bytes.size())}};
    value = GPtr<JSCValue>(jsc_value_new_from_json(ctx, dump(message).c_str()));
  } else {
    json message;
    if (r.kind == Reply::Kind::Error) {
      message["err"] = r.error;
    } else if (r.kind == Reply::Kind::Bytes) {
      message["ok"] = r.bytes;
    } else {
      // As text: the message reply does not keep the order of an object's keys, JSON.parse does.
      message["json"] = dump(r.value);
    }
    value = GPtr<JSCValue>(jsc_value_new_from_json(ctx, dump(message).c_str()));
  }
  webkit_script_message_reply_return_value(reply, value.get());
}

ReplyFn make_reply(WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply,
                   bool binary, Wire wire) {
  struct Slot {
    GPtr<JSCContext> ctx;
    WebKitScriptMessageReply* reply;
    GWeakRef view;
    std::atomic<bool> sent{false};
    // The last holder may be a worker thread that answered; WebKit's objects are let go
    // on the main thread only.
    ~Slot() {
      g_weak_ref_clear(&view);
      auto release = [reply = reply, ctx = ctx.release()] {
        webkit_script_message_reply_unref(reply);
        if (ctx) g_object_unref(ctx);
      };
      if (on_main_thread()) {
        release();
      } else {
        post_to_main(release);
      }
    }
  };
  auto slot = std::make_shared<Slot>();
  slot->ctx = GPtr<JSCContext>::ref(jsc_value_get_context(message));
  slot->reply = webkit_script_message_reply_ref(reply);
  g_weak_ref_init(&slot->view, view);
  return [slot, binary, wire](Reply r) {
    if (slot->sent.exchange(true)) return;
    if (on_main_thread()) {
      send_reply(slot->ctx.get(), slot->reply, &slot->view, std::move(r), binary, wire);
    } else {
      post_to_main([slot, r = std::move(r), binary, wire]() mutable {
        send_reply(slot->ctx.get(), slot->reply, &slot->view, std::move(r), binary, wire);
      });
    }
  };
}

// Every call is checked before it is routed: a service call needs a grant for
// this window and page; an application command needs a page of our origin.
void route(ViewBridge& b, const std::string& cmd, json args, bool binary, ReplyFn reply) {
  PageOrigin origin =
      is_app_origin(webkit_web_view_get_uri(b.view)) ? PageOrigin::Local : PageOrigin::Remote;
  const auto& table = b.app->context().permissions;
  std::string service, operation;
  if (split_service_call(cmd, service, operation)) {
    if (!table.lookup(cmd, b.label, b.label, origin)) return reply(Reply::err(refusal_text(cmd)));
    Service* s = b.app->find_service(service);
    if (!s) return reply(Reply::err(service_not_found(service)));
    ServiceCall call{service, operation, std::move(args), b.label, b.app, reply};
    if (!s->handle(call)) reply(Reply::err(operation_not_found(service, operation)));
    return;
  }
  // The application declares no grants of its own: our pages reach the dispatcher.
  if (origin != PageOrigin::Local) return reply(Reply::err(refusal_text(cmd)));
  CommandCall call{cmd, std::move(args), binary, b.label, b.app, reply};
  if (!b.app->callbacks().invoke_handler || !b.app->callbacks().invoke_handler(std::move(call))) {
    reply(Reply::err(command_not_found(cmd)));
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* b = static_cast<ViewBridge*>(data);
  // The bridge script sends a call as its JSON text; one with byte arguments (and a hand-made
  // one) as an object.
  Wire wire = jsc_value_is_string(message) ? Wire::Text : Wire::Object;
  BridgeMessage call;
  std::string malformed;
  if (wire == Wire::Text) {
    GChars text(jsc_value_to_string(message));
    auto read = parse_bridge_message(text ? text.get() : "");
    if (read) {
      call = std::move(*read);
    } else {
      malformed = read.error();
    }
  } else if (jsc_value_is_object(message)) {
    call.binary = property_bool(message, "binary");
    call.cmd = property_text(message, "cmd");
    call.key = property_text(message, "key");
    call.args = property_json(message, "args");
    if (call.args.is_discarded()) call.args = json::object();
    merge_byte_arguments(message, call.args);
  } else {
    malformed = "Malformed bridge call";
  }
  ReplyFn send = make_reply(b->view, message, reply, call.binary, wire);
  if (b->released) {
    send(Reply::err("The window is closing"));
    return TRUE;
  }
  if (!malformed.empty()) {
    send(Reply::err(malformed));
    return TRUE;
  }
  // Command arguments are never logged: they carry tokens and cookies.
  if (call.key != b->app->invoke_key()) {
    send(Reply::err("Refused `" + call.cmd +
                    "`: the call does not carry this process's invoke key"));
    return TRUE;
  }
  route(*b, call.cmd, std::move(call.args), call.binary, std::move(send));
  return TRUE;
}

}  // namespace

bool is_app_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin = std::string(kAppOrigin) + "/";
  return u.substr(0, origin.size()) == origin;
}

std::string bridge_script(const std::string& invoke_key, const std::string& service_url,
                          const std::string& window_label) {
  std::string s(embedded::bridge_js);
  s = replace_all(std::move(s), "__INVOKE_KEY__", invoke_key);
  s = replace_all(std::move(s), "__SERVICE_URL__", service_url);
  return replace_all(std::move(s), "__WINDOW_LABEL__", window_label);
}

WebKitWebView* create_web_view(Application& app, const std::string& window_label,
                               WebKitSettings* settings, WebKitWebView* related) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* bridge = new ViewBridge{&app, window_label};
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::vantory", G_CALLBACK(on_message), bridge,
      [](gpointer data, GClosure*) { delete static_cast<ViewBridge*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName,
                                                                         nullptr);

  // Our scripts run only in the top frame of our own pages.
  std::string pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  for (const auto& source : app.page_scripts(window_label)) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }

  // A related view takes its web context (and web process) from the view it is related to.
  auto* view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             ucm, "settings", settings, "is-controlled-by-automation",
                             automation_enabled(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                             "user-content-manager", ucm, "settings", settings,
                             "is-controlled-by-automation", automation_enabled(), nullptr));
  bridge->view = view;
  g_object_set_data_full(G_OBJECT(view), "vantory-ucm", ucm, g_object_unref);
  g_object_set_data(G_OBJECT(view), "vantory-bridge", bridge);
  return view;
}

void release_bridge(WebKitWebView* view) {
  if (!view) return;
  if (auto* b = static_cast<ViewBridge*>(g_object_get_data(G_OBJECT(view), "vantory-bridge"))) {
    b->released = true;
  }
}

}  // namespace vantory::shell
