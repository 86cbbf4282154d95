// The sign-in windows over GTK and WebKitGTK: each window has an ephemeral web
// context of its own (cookies and storage live in memory and go with the
// window) and no bridge, so the outside page reaches nothing of the app.
#pragma once

#include <memory>

#include "web_import_auth/capture.h"

namespace vantory::web_auth {

// Workers call it; it does its work on the event-loop thread.
std::shared_ptr<SignInWindows> make_webkit_sign_in_windows();

}  // namespace vantory::web_auth
