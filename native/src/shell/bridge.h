// The bridge between the pages and native code: a script message handler with
// reply, the injected page scripts and the routing of each call. A call comes as
// its JSON text and is answered with a text (lib/core/bridge_wire.h); one with byte
// arguments, or one made by hand, comes as an object and is answered with one.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace vantory::shell {

class Application;

// A web view with `settings` on the application's web context, with the bridge and the
// page scripts of our origin installed. With `related`, the view shares that view's web
// process instead of starting one of its own.
WebKitWebView* create_web_view(Application& app, const std::string& window_label,
                               WebKitSettings* settings, WebKitWebView* related = nullptr);

// Stops answering calls from this web view.
void release_bridge(WebKitWebView* view);

// True when `uri` is a page of the application's own origin.
bool is_app_origin(const char* uri);

// The bridge script for one window: the invoke key, the run's service address (or "") and
// the label filled in.
std::string bridge_script(const std::string& invoke_key, const std::string& service_url,
                          const std::string& window_label);

}  // namespace vantory::shell
