// Which shell-service calls a page may make.
#pragma once

#include <string>

namespace vantory::shell {

// True when a page (of our origin when `local`) in `window` may call `name`.
bool is_granted(const std::string& name, const std::string& window, bool local);

std::string refusal_text(const std::string& name);

}  // namespace vantory::shell
