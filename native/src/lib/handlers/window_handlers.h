// The desktop behaviour of the two windows and of a second launch.
#pragma once

#include <string>
#include <vector>

#include "lib/core/app_handle.h"

namespace vantory {

// Close hides `main` until an exit was prepared.
void on_main_window_event(WindowOps& main, WindowEvent& event);
// `tray` hides when it loses the focus.
void on_tray_window_event(WindowOps& tray, WindowEvent& event);
// A later launch brings `main` forward unless it asked for a hidden start.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace vantory
