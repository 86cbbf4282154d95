// Clicks on the notification-area icon and the placement of the tray popup.
#pragma once

#include <optional>

#include "lib/core/app_handle.h"

namespace vantory {

inline constexpr double kTrayPopupWidth = 380;
inline constexpr double kTrayPopupHeight = 540;
inline constexpr double kTrayIconGap = 4;
inline constexpr double kTrayEdgeMargin = 10;

void handle_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

// Where the popup goes, in logical pixels: centred under the icon, or above it
// near the bottom, kept 10 pixels inside the monitor's bounds.
LogicalPosition place_tray_popup(const TrayRect& icon, std::optional<MonitorInfo> monitor,
                                 double scale);

// Places the tray window next to the icon.
void position_tray_window(WindowOps& tray, const TrayRect& icon);

}  // namespace vantory
