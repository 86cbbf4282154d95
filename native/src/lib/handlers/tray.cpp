/*
 * Handles clicks on the tray icon and works out where the popup goes. A left double click brings
 * the main window forward. A released left click toggles the popup, or acts on the main window
 * while IS_AUTHENTICATED is false or when there is no tray window. The popup is positioned anew
 * from the icon's rectangle before each showing.
 */
#include "lib/handlers/tray.h"

#include <algorithm>
#include <cmath>

#include "lib/core/flags.h"
#include "lib/handlers/menu.h"

namespace vantory {

namespace {

// Keeps the divisions below from using a zero, negative, infinite or NaN scale.
double usable_scale(double s) {
  return std::isfinite(s) && s > 0 ? s : 1.0;
}

}  // namespace

LogicalPosition place_tray_popup(const TrayRect& icon, std::optional<MonitorInfo> monitor,
                                 double scale) {
  double s = usable_scale(scale);
  double div = icon.physical ? s : 1.0;
  double ix = icon.x / div, iy = icon.y / div, iw = icon.width / div, ih = icon.height / div;

  double x = ix + iw / 2 - kTrayPopupWidth / 2;
  double y = iy + ih + kTrayIconGap;
  if (!monitor) return {x, y};

  double left = monitor->position.x / s, top = monitor->position.y / s;
  double right = left + monitor->width / s, bottom = top + monitor->height / s;
  // The left edge is applied last, so it wins on a narrow monitor. At scale 1, an icon at x 1880,
  // 24 wide, on a monitor from 0 to 1920 gives 1702, which becomes 1530.
  if (x + kTrayPopupWidth > right - kTrayEdgeMargin) x = right - kTrayPopupWidth - kTrayEdgeMargin;
  x = std::max(x, left + kTrayEdgeMargin);
  if (y + kTrayPopupHeight > bottom - kTrayEdgeMargin) {
    y = std::max(iy - kTrayPopupHeight - kTrayIconGap, top + kTrayEdgeMargin);
  }
  return {x, y};
}

void position_tray_window(WindowOps& tray, const TrayRect& icon) {
  (void)tray.set_position(place_tray_popup(icon, tray.current_monitor(), tray.scale_factor()));
}

void handle_tray_icon_event(AppHandle& app, const TrayIconEvent& e) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  if (e.kind == Kind::DoubleClick && e.button == Button::Left) {
    bring_main_forward(app);
    return;
  }
  if (e.kind != Kind::Click || e.button != Button::Left || e.state != TrayIconEvent::State::Up) {
    return;
  }
  WindowOps* tray = app.window("tray");
  if (!IS_AUTHENTICATED.load()) {
    if (tray) (void)tray->hide();
    bring_main_forward(app);
    return;
  }
  if (!tray) {
    WindowOps* main = app.window("main");
    if (main && main->is_visible()) {
      (void)main->hide();
    } else {
      bring_main_forward(app);
    }
    return;
  }
  if (tray->is_visible()) {
    (void)tray->hide();
    return;
  }
  position_tray_window(*tray, e.rect);
  (void)tray->show();
  (void)tray->set_focus();
  app.events().emit("tray-shown", nullptr);
}

}  // namespace vantory
