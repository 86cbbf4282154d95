// The setup step, run once when the event loop is ready and the windows exist.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.h"

namespace vantory {

// True when the arguments ask for a hidden start ("-m", "--hidden" or
// "--minimized", each compared whole and case-sensitively).
bool wants_hidden_start(const std::vector<std::string>& args);

// The notification-area menu: ids and texts, an empty id for a separator.
std::vector<TrayMenuItem> tray_menu();

// An error text when setup fails (fatal for the process).
std::optional<std::string> setup_app(AppHandle& app);

}  // namespace vantory
