#include "os/error.h"

#include <cerrno>
#include <cstring>

namespace vantory::os {

std::string error_text(int code) {
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() {
  return error_text(errno);
}

}  // namespace vantory::os
