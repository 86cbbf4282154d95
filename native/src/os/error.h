// The operating system's text for an error code.
#pragma once

#include <string>

namespace vantory::os {

// "No such file or directory (os error 2)".
std::string error_text(int code);

// error_text of the current errno.
std::string last_error_text();

}  // namespace vantory::os
