/*
 * Wraps read(2) and write(2) so that a call interrupted by a signal is repeated, not reported.
 * Reading hands back what one call gave; writing loops until the whole buffer is out.
 */
#include "os/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantory::os {

namespace {
// The most one read(2) or write(2) transfers on Linux.
constexpr size_t kMaxTransfer = 0x7ffff000;
}  // namespace

ssize_t read_some(int fd, void* buf, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, std::min(n, kMaxTransfer));
  } while (r < 0 && errno == EINTR);
  return r;
}

bool write_all(int fd, const void* data, size_t n) {
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, std::min(n, kMaxTransfer));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // With bytes still left, a write that moves nothing could repeat forever, so it ends as EIO.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace vantory::os
