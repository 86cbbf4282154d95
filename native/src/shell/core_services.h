// Services of the shell: application information, events, process, autostart.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/service.h"

namespace vantory::shell {

std::unique_ptr<Service> make_app_service();
std::unique_ptr<Service> make_event_service();
std::unique_ptr<Service> make_process_service();
// Launch on startup; `args` are the arguments an enabled entry starts with.
std::unique_ptr<Service> make_autostart_service(std::vector<std::string> args);

}  // namespace vantory::shell
