// The shell's desktop services for the pages: dialogs, notifications, the
// default-application opener, window operations, biometric verification and
// the clipboard (registered, granted nothing).
#pragma once

#include <memory>
#include <string>

#include "shell/service.h"

namespace vantory::shell {

std::unique_ptr<Service> make_dialog_service();
std::unique_ptr<Service> make_notification_service();
std::unique_ptr<Service> make_opener_service();
std::unique_ptr<Service> make_window_service();
std::unique_ptr<Service> make_biometric_service();
std::unique_ptr<Service> make_clipboard_service();

// True when the address may go to the default handler: http, https, mailto, tel.
bool openable_url(const std::string& url);

// Opens an openable address with the desktop's default handler (tests set
// VANTORY_OPENER_PROGRAM to a recording program).
Expected<void> open_with_default_handler(const std::string& url);

}  // namespace vantory::shell
