// The setup step, run once when the event loop is ready and the windows exist.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"

namespace vantory {

// True when the arguments ask for a hidden start ("-m", "--hidden" or
// "--minimized", each compared whole and case-sensitively). Every argument
// counts, the program path included.
bool wants_hidden_start(const std::vector<std::string>& args);

// This process's arguments, the program path first.
std::vector<std::string> process_arguments();

// What `--help` or `--version` (after the program path) prints before
// anything else starts: the usage or "Vantory <version>". None otherwise.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

// The notification-area menu: ids and texts, an empty id for a separator.
std::vector<TrayMenuItem> tray_menu();

// An error text when setup fails (fatal for the process).
std::optional<std::string> setup_app(AppHandle& app);

}  // namespace vantory
