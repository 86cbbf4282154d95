// The single-instance service: registered first, it decides while the
// application is built whether this process runs or hands over and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"
#include "shell/service.h"

namespace vantory::shell {

using SecondInstanceHandler =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

std::unique_ptr<Service> make_single_instance_service(SecondInstanceHandler on_second_instance);

}  // namespace vantory::shell
