// One running process per identifier and logon session: a lock file and a Unix
// socket in $XDG_RUNTIME_DIR. A later launch hands its working directory and
// arguments to the running process and waits until they were handled.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantory::os {

struct Handover {
  std::string cwd;
  std::vector<std::string> args;  // the program path first
};

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver, Failed };

  // Becomes the running process, or hands `handover` to the running one.
  // Failed: neither worked (the caller runs as an ordinary process).
  static SingleInstance acquire(const std::string& identifier, const Handover& handover);

  SingleInstance(SingleInstance&& o) noexcept;
  SingleInstance& operator=(SingleInstance&& o) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // The listening socket of the running process (-1 otherwise).
  int listen_fd() const { return listen_fd_; }

  // Accepts one waiting launch (the peer must be this user); its hand-over,
  // or none. `handled` is sent back once the caller has acted on it.
  std::optional<Handover> accept_one(int& connection);
  static void acknowledge(int connection);

  // Gives up the running role: the socket and the lock are released.
  void release();

  static std::string runtime_dir();

 private:
  SingleInstance() = default;
  Role role_ = Role::Failed;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
};

}  // namespace vantory::os
