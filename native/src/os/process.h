// Child processes: start a program found through PATH with arguments, extra
// environment, a piped standard input, standard output to the null device,
// standard error inherited and optionally one listening socket as descriptor 3;
// terminate and reap it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/expected.h"

namespace vantory::os {

struct SpawnOptions {
  std::string program;  // looked up through PATH when it has no slash
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> extra_env;
  bool pipe_stdin = true;
  bool null_stdout = true;
  // Inherited by the child as descriptor 3 (socket activation); -1 for none.
  int listen_fd = -1;
};

class Child {
 public:
  Child() = default;
  Child(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  Child(Child&& o) noexcept { *this = std::move(o); }
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still held when dropped is killed and reaped.
  ~Child();

  pid_t id() const { return pid_; }
  bool valid() const { return pid_ > 0; }
  // SIGKILL; false when the process has already been reaped.
  bool kill();
  // SIGTERM, the request to end; false when the process has already been reaped.
  bool terminate();
  void close_stdin();
  // Waits until the process has ended; its exit status, or nullopt on failure.
  std::optional<int> wait();
  // The same for at most `limit`; nullopt also when the process is still running then.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool reaped_ = false;
};

// Starts the child; an error text on failure (the program missing included).
std::pair<std::optional<Child>, std::string> spawn(const SpawnOptions& opts);

// Starts a detached process (for relaunch); true when it started.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The full path of the running executable (/proc/self/exe), or why it is unknown.
Expected<std::string> running_executable_path();

}  // namespace vantory::os
