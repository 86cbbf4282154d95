// Reads and writes on a file descriptor that carry on through EINTR.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace vantory::os {

// One read of at most `n` bytes (capped at what one read(2) takes); -1 with errno set.
ssize_t read_some(int fd, void* buf, size_t n);

// Writes everything; false with errno set on failure.
bool write_all(int fd, const void* data, size_t n);
inline bool write_all(int fd, std::string_view data) {
  return write_all(fd, data.data(), data.size());
}

}  // namespace vantory::os
