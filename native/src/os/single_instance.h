// One running process per identifier and logon session: a lock file and a Unix
// socket in a folder only this user can reach ($XDG_RUNTIME_DIR, else a private
// folder in the user's own state folder). A later launch hands its working
// directory and arguments to the running process and waits until they were
// handled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/core/expected.h"

namespace vantory::os {

struct Handover {
  std::string cwd;
  std::vector<std::string> args;  // the program path first
};

// Collects one hand-over message (a JSON line) from the bytes of a connection.
class HandoverReader {
 public:
  enum class State { More, Done, Invalid };
  // The most a message may hold, its line feed included.
  static constexpr size_t kLimit = 1 << 20;

  State feed(const char* data, size_t size);
  State state() const { return state_; }
  // The message, once Done.
  const Handover& handover() const { return handover_; }

 private:
  std::string buffer_;
  Handover handover_;
  State state_ = State::More;
};

class SingleInstance {
 public:
  // Primary: this is the running process. HandedOver: the running process took
  // this launch. Busy: another process holds the lock but did not take this
  // launch over (this process must not run). Failed: no private place for the
  // lock (the caller runs as an ordinary process).
  enum class Role { Primary, HandedOver, Busy, Failed };

  // How long a later launch waits, in all, for the running process to answer,
  // and how long the running process gives a connection to deliver its message.
  static constexpr int kHandoverDeadlineMs = 10000;
  static constexpr int kReadDeadlineMs = 5000;

  // Becomes the running process, or hands `handover` to the running one.
  static SingleInstance acquire(const std::string& identifier, const Handover& handover);

  SingleInstance(SingleInstance&& o) noexcept;
  SingleInstance& operator=(SingleInstance&& o) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // Why the role is Busy or Failed.
  const std::string& error() const { return error_; }
  // The listening socket of the running process (-1 otherwise), non-blocking.
  int listen_fd() const { return listen_fd_; }

  // Accepts the next waiting launch of this user as a non-blocking connection
  // (peers of other users are closed unread); -1 when none waits.
  int accept_connection();
  // Sends `handled` on a connection whose hand-over was acted on, and closes it.
  static void acknowledge(int connection);

  // Gives up the running role: the socket and the lock are released.
  void release();

  // The folder of the lock and the socket: user_runtime_folder().
  static Expected<std::string> runtime_dir();

 private:
  SingleInstance() = default;
  Role role_ = Role::Failed;
  std::string error_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
};

}  // namespace vantory::os
