// Special files as test fixtures: a FIFO whose reader never hangs the suite.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace vantory::testing_support {

// A new FIFO at `path`.
inline std::string make_fifo(const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

// `read()` run on its own thread. When it has not returned within `limit` it
// is taken to be stuck on `fifo`: the test fails, and a writer opens and closes
// the FIFO so that the stuck open (or read) ends and the suite goes on.
template <typename F>
auto unless_stuck_on(const std::string& fifo, F read,
                     std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto result = std::async(std::launch::async, std::move(read));
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << fifo << " blocked";
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  return result.get();
}

}  // namespace vantory::testing_support
