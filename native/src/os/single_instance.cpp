/*
 * Decides by a file lock which process is the running one and passes later launches to it over a
 * Unix socket. The holder of the lock listens; a process that finds the lock taken connects, sends
 * its folder and arguments as one JSON line and waits for the line "handled". On the running side
 * a connection comes from accept_connection, its bytes go through HandoverReader, and acknowledge
 * answers once the launch was acted on. The lock alone decides the role, and the socket file is
 * only replaced or removed while the lock is held.
 */
#include "os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "os/error.h"
#include "os/fd.h"
#include "os/private_folder.h"

namespace vantory::os {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative time-out would make poll wait forever.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out anew on each pass, so repeated signals cannot stretch the
    // deadline.
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, remaining_ms(deadline));
    if (rc < 0 && errno == EINTR) continue;
    // A hang-up or error alone, without the wanted event, counts as failure.
    return rc > 0 && (p.revents & events);
  }
}

bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A partial send advances `done`, and the next pass sends the rest.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The first line of the answer, read until the deadline (at most a few bytes).
std::optional<std::string> read_reply(int fd, Clock::time_point deadline) {
  std::string out;
  char buf[64];
  while (out.size() < 64) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero means the peer closed before a full line came, which counts as no answer.
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

bool make_address(const std::string& path, sockaddr_un& addr) {
  // The path needs room for its terminating zero: with Linux's 108-byte field, 107 bytes fit and
  // 108 are refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The kernel supplies the peer's user id, so it does not depend on anything the peer sends.
bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::getuid();
}

// Hands the launch over; an error when the running process did not take it.
Expected<void> hand_over(const std::string& socket_path, const Handover& handover) {
  sockaddr_un addr{};
  if (!make_address(socket_path, addr)) return Err{"the socket path is too long"};
  // One deadline covers connecting, sending and waiting for the answer together.
  auto deadline = Clock::now() + std::chrono::milliseconds(SingleInstance::kHandoverDeadlineMs);
  // The running process may still be binding its socket: retry for a while.
  std::string last = "no process listens";
  for (;;) {
    // Each try takes a new socket, as the state of one whose connect failed is unspecified.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return Err{"cannot create a socket: " + last_error_text()};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Nothing goes to a listener of another user.
      if (!peer_is_this_user(fd.get())) return Err{"the socket belongs to another user"};
      nlohmann::json message = {{"cwd", handover.cwd}, {"args", handover.args}};
      // JSON escapes line feeds inside strings, so the one added here is the only one and marks
      // the end. Bytes that are not UTF-8 are replaced; by default dump would throw on them.
      std::string line =
          message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      if (line.size() > HandoverReader::kLimit)
        return Err{"the arguments are too long to hand over"};
      if (!send_all(fd.get(), line, deadline))
        return Err{"the running process did not take the launch"};
      auto reply = read_reply(fd.get(), deadline);
      if (reply && *reply == "handled") return {};
      return Err{"the running process did not answer"};
    }
    last = last_error_text();
    if (remaining_ms(deadline) == 0) return Err{last};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

// May be called with pieces of any size. Once the state is Done or Invalid, further bytes are
// ignored.
HandoverReader::State HandoverReader::feed(const char* data, size_t size) {
  if (state_ != State::More) return state_;
  size_t before = buffer_.size();
  // While the state is More the buffer is shorter than kLimit, so the subtraction cannot wrap.
  // Bytes beyond the limit are dropped.
  buffer_.append(data, std::min(size, kLimit - before));
  // Earlier bytes held no line feed, so the search begins at the new ones.
  auto nl = buffer_.find('\n', before);
  if (nl == std::string::npos) {
    if (buffer_.size() >= kLimit) state_ = State::Invalid;
    return state_;
  }
  // With exceptions off, bad JSON yields a discarded value, which fails the object test below.
  auto message = nlohmann::json::parse(buffer_.begin(), buffer_.begin() + static_cast<long>(nl),
                                       nullptr, false);
  buffer_.clear();
  buffer_.shrink_to_fit();
  // Indexing a missing key inserts null, which then fails its type test.
  if (!message.is_object() || !message["cwd"].is_string() || !message["args"].is_array()) {
    state_ = State::Invalid;
    return state_;
  }
  handover_.cwd = message["cwd"].get<std::string>();
  for (const auto& a : message["args"]) {
    // Entries that are not strings are skipped without rejecting the message.
    if (a.is_string()) handover_.args.push_back(a.get<std::string>());
  }
  state_ = State::Done;
  return state_;
}

Expected<std::string> SingleInstance::runtime_dir() {
  return user_runtime_folder();
}

SingleInstance SingleInstance::acquire(const std::string& identifier, const Handover& handover) {
  SingleInstance si;
  auto dir = runtime_dir();
  if (!dir) {
    si.error_ = dir.error();
    return si;
  }
  std::string base = *dir + "/" + identifier + "-" + std::to_string(::getuid());
  std::string lock_path = base + ".lock";
  si.socket_path_ = base + ".sock";

  // O_CLOEXEC keeps programs started later from inheriting the descriptor and, with it, the lock.
  // O_NOFOLLOW refuses a symbolic link in the file's place.
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    si.error_ = lock_path + ": " + last_error_text();
    return si;
  }
  struct stat st {};
  if (::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(lock);
    si.error_ = lock_path + " is not a file of this user";
    return si;
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    if (auto handed = hand_over(si.socket_path_, handover); !handed) {
      si.role_ = Role::Busy;
      si.error_ = handed.error();
    } else {
      si.role_ = Role::HandedOver;
    }
    return si;
  }
  // The role is settled here. If the socket cannot be set up below, this stays Primary with
  // listen_fd() at -1.
  si.lock_fd_ = lock;
  si.role_ = Role::Primary;
  sockaddr_un addr{};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Holding the lock is what allows the old socket file to be removed: no other holder can be
  // listening on it.
  if (fd >= 0 && make_address(si.socket_path_, addr)) {
    ::unlink(si.socket_path_.c_str());  // a stale socket of a process that died
    // The mask makes bind create the socket file without group or other rights. It applies to the
    // whole process, so it is put back at once.
    mode_t old = ::umask(0077);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (bound && ::listen(fd, 8) == 0) {
      si.listen_fd_ = fd;
      return si;
    }
  }
  if (fd >= 0) ::close(fd);
  return si;
}

SingleInstance::SingleInstance(SingleInstance&& o) noexcept {
  *this = std::move(o);
}

SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
  if (this != &o) {
    release();
    // The source is left without descriptors, so its destructor closes nothing and does not unlink
    // the socket now owned here.
    role_ = std::exchange(o.role_, Role::Failed);
    error_ = std::move(o.error_);
    lock_fd_ = std::exchange(o.lock_fd_, -1);
    listen_fd_ = std::exchange(o.listen_fd_, -1);
    socket_path_ = std::move(o.socket_path_);
  }
  return *this;
}

SingleInstance::~SingleInstance() {
  release();
}

int SingleInstance::accept_connection() {
  if (listen_fd_ < 0) return -1;
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // ECONNABORTED means a waiting peer gave up; the next one may still be good.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    if (peer_is_this_user(fd)) return fd;
    ::close(fd);
  }
}

void SingleInstance::acknowledge(int connection) {
  if (connection < 0) return;
  // A few bytes on a fresh connection: the socket buffer takes them at once.
  static const char kHandled[] = "handled\n";
  (void)!::send(connection, kHandled, sizeof kHandled - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(connection);
}

// The socket file goes before the lock. In the other order a new process could take the lock and
// bind its socket, only to have it unlinked here. Calling this again does nothing.
void SingleInstance::release() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
  }
  if (role_ == Role::Primary) role_ = Role::Failed;
}

}  // namespace vantory::os
