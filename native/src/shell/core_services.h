// The services every page has: application information, events, process.
#pragma once

#include <memory>

#include "shell/service.h"

namespace vantory::shell {

std::unique_ptr<Service> make_app_service();
std::unique_ptr<Service> make_event_service();
std::unique_ptr<Service> make_process_service();

}  // namespace vantory::shell
