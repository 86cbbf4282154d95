// The one listener of every menu click.
#pragma once

#include <string>

#include "lib/core/app_handle.h"

namespace vantory {

// The maker's web site, for the help items.
inline constexpr const char* kMakerSiteUrl = "https://vantory.app";

void handle_menu_event(AppHandle& app, const std::string& id);

// Unminimize, show and focus `main`; failures are ignored.
void bring_main_forward(AppHandle& app);

}  // namespace vantory
