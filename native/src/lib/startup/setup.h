// The setup step, run once when the event loop is ready and the windows exist.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"
#include "lib/core/config.h"
#include "lib/core/launch_args.h"

namespace vantory {

// What `--help` or `--version` (after the program path) prints before
// anything else starts: the usage or "Vantory <version>". None otherwise.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

// The notification-area menu: ids and texts, an empty id for a separator.
std::vector<TrayMenuItem> tray_menu();

// The error text when setup fails (fatal for the process). `cache_dir` is the
// app's own cache folder, under which the media daemon gets its work folder;
// `test` the run's test mode.
Expected<void> setup_app(AppHandle& app, const std::string& cache_dir, const TestMode& test);

}  // namespace vantory
