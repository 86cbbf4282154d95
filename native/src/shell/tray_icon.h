// The notification-area icon: a GtkStatusIcon (XEmbed) backend, and a fake that
// test runs drive through a FIFO (the test mode's tray_fifo).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/core/app_handle.h"

namespace vantory::shell {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Takes the icon off the notification area.
  virtual void remove() = 0;
};

using MenuHandler = std::function<void(const std::string& id)>;

// The fake driven through `fake_fifo` when it is not empty, else the notification area's.
std::unique_ptr<TrayIcon> make_tray_icon(TrayIconSpec spec, MenuHandler on_menu,
                                         const std::string& fake_fifo);

}  // namespace vantory::shell
