// The asset scheme: serves the embedded front end to our pages.
#pragma once

#include <webkit2/webkit2.h>

namespace vantory::shell {

class Application;

// Registers the scheme on the context, as secure and CORS-enabled.
void register_asset_scheme(Application& app, WebKitWebContext* context);

}  // namespace vantory::shell
