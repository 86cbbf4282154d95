#include "os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

namespace vantory::os {

namespace {

constexpr int kIoTimeoutMs = 5000;

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to a line feed, waiting at most kIoTimeoutMs for each piece.
std::optional<std::string> read_line(int fd, size_t limit = 1 << 20) {
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kIoTimeoutMs) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

bool make_address(const std::string& path, sockaddr_un& addr) {
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool hand_over(const std::string& socket_path, const Handover& handover) {
  sockaddr_un addr{};
  if (!make_address(socket_path, addr)) return false;
  // The running process may still be binding its socket: retry for a while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      nlohmann::json message = {{"cwd", handover.cwd}, {"args", handover.args}};
      bool ok = write_all(
          fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
      auto reply = ok ? read_line(fd) : std::nullopt;
      ::close(fd);
      return reply && *reply == "handled";
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

std::string SingleInstance::runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

SingleInstance SingleInstance::acquire(const std::string& identifier, const Handover& handover) {
  SingleInstance si;
  std::string base = runtime_dir() + "/" + identifier + "-" + std::to_string(::getuid());
  std::string lock_path = base + ".lock";
  si.socket_path_ = base + ".sock";

  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return si;
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    si.role_ = hand_over(si.socket_path_, handover) ? Role::HandedOver : Role::Failed;
    return si;
  }
  si.lock_fd_ = lock;
  si.role_ = Role::Primary;
  sockaddr_un addr{};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && make_address(si.socket_path_, addr)) {
    ::unlink(si.socket_path_.c_str());  // a stale socket of a process that died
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
    role_ = std::exchange(o.role_, Role::Failed);
    lock_fd_ = std::exchange(o.lock_fd_, -1);
    listen_fd_ = std::exchange(o.listen_fd_, -1);
    socket_path_ = std::move(o.socket_path_);
  }
  return *this;
}

SingleInstance::~SingleInstance() {
  release();
}

std::optional<Handover> SingleInstance::accept_one(int& connection) {
  connection = -1;
  if (listen_fd_ < 0) return std::nullopt;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(fd);
    return std::nullopt;
  }
  auto line = read_line(fd);
  auto message = line ? nlohmann::json::parse(*line, nullptr, false) : nlohmann::json();
  if (!message.is_object() || !message["cwd"].is_string() || !message["args"].is_array()) {
    ::close(fd);
    return std::nullopt;
  }
  Handover h{message["cwd"].get<std::string>(), {}};
  for (const auto& a : message["args"]) {
    if (a.is_string()) h.args.push_back(a.get<std::string>());
  }
  connection = fd;
  return h;
}

void SingleInstance::acknowledge(int connection) {
  if (connection < 0) return;
  write_all(connection, "handled\n");
  ::close(connection);
}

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
