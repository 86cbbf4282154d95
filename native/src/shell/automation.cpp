/*
 * Lets a WebDriver session drive windows the application already has, when the environment asks
 * for it. Enabling hooks the context's start signal; that handler describes the application to the
 * new session and hooks its request for a view, which is answered with an existing view or null.
 */
#include "shell/automation.h"

#include <cstdlib>
#include <string_view>

#include "shell/app.h"
#include "shell/window.h"

namespace vantory::shell {

bool automation_enabled() {
  const char* v = std::getenv("VANTORY_AUTOMATION");
  // The match is exact: unset, empty, `true` and `01` all leave automation off.
  return v && std::string_view(v) == "1";
}

namespace {

// A session asks for a browsing context: hand out `main`, then `tray`.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  for (const char* label : {"main", "tray"}) {
    Window* w = app->find_window(label);
    if (!w || !w->alive()) continue;
    // The mark sits on the view, not the session, so with both windows alive the first request
    // gets `main`, the second `tray` and a third null, even from a later session.
    if (g_object_get_data(G_OBJECT(w->view()), "vantory-automation-handed-out")) continue;
    g_object_set_data(G_OBJECT(w->view()), "vantory-automation-handed-out", GINT_TO_POINTER(1));
    return w->view();
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const auto& info = app->context().package_info;
  WebKitApplicationInfo* app_info = webkit_application_info_new();
  webkit_application_info_set_name(app_info, info.name.c_str());
  webkit_application_info_set_version(app_info, static_cast<guint64>(info.version.major),
                                      static_cast<guint64>(info.version.minor),
                                      static_cast<guint64>(info.version.patch));
  webkit_automation_session_set_application_info(session, app_info);
  webkit_application_info_unref(app_info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

}  // namespace

// The handlers keep a bare pointer to `app`, so it must outlive their signals.
void enable_automation(Application& app, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace vantory::shell
