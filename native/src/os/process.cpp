/*
 * Starts programs with posix_spawn and tracks the started child until it is reaped. spawn prepares
 * argv, environment and descriptors, then hands the pid and the pipe's write end to a Child, which
 * owns both. The signalling and waiting methods share the reaped flag: once a wait has succeeded,
 * the pid is not used again, since the system may give it to another process. spawn_detached
 * returns no Child, so nothing here waits for that process.
 */
#include "os/process.h"

#include "os/error.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;

namespace vantory::os {

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The source is left with pid -1 and no descriptor, so its destructor neither kills the child
    // nor closes the pipe that moved here.
    pid_ = std::exchange(o.pid_, -1);
    stdin_fd_ = std::exchange(o.stdin_fd_, -1);
    reaped_ = std::exchange(o.reaped_, false);
  }
  return *this;
}

Child::~Child() {
  if (valid() && !reaped_) {
    // The kill comes before the wait, which has no time limit and would otherwise last as long as
    // the child chose to run.
    kill();
    close_stdin();
    wait();
  }
  close_stdin();
}

bool Child::kill() {
  return valid() && !reaped_ && ::kill(pid_, SIGKILL) == 0;
}

bool Child::terminate() {
  return valid() && !reaped_ && ::kill(pid_, SIGTERM) == 0;
}

void Child::close_stdin() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

std::optional<int> Child::wait() {
  if (!valid() || reaped_) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return std::nullopt;
  reaped_ = true;
  // This is the raw waitpid status, to be read with WIFEXITED and WEXITSTATUS: on Linux an exit
  // code of 1 arrives as 256.
  return status;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  if (!valid() || reaped_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG answers 0 while the child runs, so the loop polls about every 10 ms. The deadline is
    // tested after the poll, so a limit of 0 still checks once.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

// The pointers lead into the strings of `v`, which must outlive the result and stay unchanged. The
// closing null marks the end of the list for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The "=" keeps the match to whole names: an extra "PATH" drops "PATH=/bin" but leaves
    // "PATH_X=1". The new entries are appended afterwards, so an inherited value does not compete
    // with them.
    for (const auto& [k, v] : extra) replaced |= entry.rfind(k + "=", 0) == 0;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

std::pair<std::optional<Child>, std::string> spawn(const SpawnOptions& opts) {
  std::vector<std::string> argv{opts.program};
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  auto env = environment_with(opts.extra_env);
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);

  int in_pipe[2] = {-1, -1};
  if (opts.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    return {std::nullopt,
            std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")"};
  }
  // Moved above 3 first, so the dup2 onto 3 always happens and clears close-on-exec.
  int passed = -1;
  if (opts.listen_fd >= 0 && (passed = ::fcntl(opts.listen_fd, F_DUPFD_CLOEXEC, 10)) < 0) {
    // Saved first, because the closes below may overwrite errno.
    int e = errno;
    if (opts.pipe_stdin) {
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
    }
    return {std::nullopt, std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.pipe_stdin) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], STDIN_FILENO);
  if (passed >= 0) posix_spawn_file_actions_adddup2(&fa, passed, 3);
  if (opts.null_stdout) {
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  // posix_spawnp returns its error number, so the text below is made from `rc` and not from errno.
  int rc = posix_spawnp(&pid, opts.program.c_str(), &fa, nullptr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&fa);
  // The child has its own copy as standard input. Keeping this read end open would stop the parent
  // from noticing, by EPIPE, that the child's end is gone.
  if (opts.pipe_stdin) ::close(in_pipe[0]);
  if (passed >= 0) ::close(passed);
  if (rc != 0) {
    if (opts.pipe_stdin) ::close(in_pipe[1]);
    return {std::nullopt,
            std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")"};
  }
  std::pair<std::optional<Child>, std::string> out;
  out.first.emplace(pid, opts.pipe_stdin ? in_pipe[1] : -1);
  return out;
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto c_argv = c_strings(argv);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the new process from this one's controlling terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, c_argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

Expected<std::string> running_executable_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return Err{error_text(errno)};
  // readlink cuts a long path without an error and adds no terminator, so a completely filled
  // buffer is treated as too long.
  if (static_cast<size_t>(n) >= sizeof buf) return Err{error_text(ENAMETOOLONG)};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace vantory::os
