// WebDriver automation of our own windows, for desktop tests only: off unless
// VANTORY_AUTOMATION=1 is in the environment.
#pragma once

#include <webkit2/webkit2.h>

namespace vantory::shell {

class Application;

bool automation_enabled();

// Allows automation on the context and answers sessions with our windows.
void enable_automation(Application& app, WebKitWebContext* context);

}  // namespace vantory::shell
