/*
 * Runs one browser sign-in round trip over a TCP listener on 127.0.0.1. Preparing binds a port and
 * parks the listener with its expected state in a shared slot; waiting moves that session out,
 * accepts one connection, parses the request and answers with a page or a 400, depending on the
 * state. Prepare has to come first, since waiting on an empty slot is an error. The slot's mutex
 * is held for the handover and not during the wait, so a cancel or a new prepare is not blocked by
 * a running wait, but does not stop it either.
 */
#include "oauth_loopback/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os/error.h"

namespace vantory::oauth {

using Clock = std::chrono::steady_clock;

Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this check a self-move would close the very descriptor it is about to keep.
  if (this != &o) {
    reset();
    // The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a repeated reset do nothing; a second close could hit a number the process has
  // since reused for another file.
  fd_ = -1;
}

LoopbackSlot OAUTH_LOOPBACK_SESSION;

// There is no Content-Length here: the body ends where the connection closes.
const char kRejectResponse[] =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/plain\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Invalid OAuth state";

namespace {

constexpr const char kInvalidState[] = "Invalid OAuth state: possible CSRF or expired session";

// The arguments go into the markup unescaped, so they must be plain text or intended HTML;
// accepted_response passes fixed literals.
std::string page(const char* symbol, const char* accent, const char* heading, const char* message) {
  std::string h(heading);
  return "<!DOCTYPE html>\n"
         "<html lang=\"en\">\n"
         "<head>\n"
         "<meta charset=\"UTF-8\">\n"
         "<title>" +
         h +
         "</title>\n"
         "<style>\n"
         "body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, "
         "sans-serif; background: #0f172a; color: #f8fafc; display: flex; align-items: center; "
         "justify-content: center; height: 100vh; margin: 0; }\n"
         ".card { background: #1e293b; border: 1px solid #334155; border-radius: 16px; "
         "padding: 36px 32px; max-width: 420px; width: 100%; text-align: center; "
         "box-shadow: 0 10px 25px -5px rgba(0,0,0,0.5); }\n"
         "h2 { color: " +
         accent +
         "; margin: 0 0 12px; font-size: 20px; font-weight: 600; }\n"
         "p { color: #94a3b8; font-size: 14px; line-height: 1.5; margin: 0; }\n"
         "</style>\n"
         "</head>\n"
         "<body>\n"
         "<div class=\"card\">\n"
         "<h2>" +
         symbol + " " + h + "</h2>\n<p>" + message +
         "</p>\n"
         "</div>\n"
         "</body>\n"
         "</html>\n";
}

// Sockets: MSG_NOSIGNAL, so a peer that went away raises no SIGPIPE.
void send_all(int fd, std::string_view data) {
  // send may take just part of the data, so each round drops what was sent and continues with the
  // rest. An interrupted call is repeated with nothing dropped.
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed answer is not the command's failure
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Split in two because tv_usec must stay below one million: 5000 ms gives 5 s and 0 us, 200 ms
// gives 0 s and 200000 us.
timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Ends the connection after the answer: the browser gets a clean end of the
// stream rather than a reset for request bytes that were never read.
void finish(Socket& conn) {
  ::shutdown(conn.fd(), SHUT_WR);
  // Bounds each read below, so a browser that keeps its side open cannot hold up the return for
  // long.
  timeval tv = to_timeval(std::chrono::milliseconds(200));
  ::setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  // Discards at most 16 * 4096 = 65536 bytes, and stops early at end of stream, timeout or error.
  // With 200 ms per read the drain waits about 3.2 s at worst.
  for (int i = 0; i < 16; ++i) {
    if (::recv(conn.fd(), buf, sizeof buf, 0) <= 0) break;
  }
  conn.reset();
}

}  // namespace

// The body is built first because Content-Length counts its bytes, including the three of the
// UTF-8 symbol. A failed sign-in is still answered with status 200; the failure shows in the
// page's text.
std::string accepted_response(bool failed) {
  std::string body =
      failed ? page("\xE2\x9C\x95", "#f43f5e", "Authentication Failed",
                    "An error occurred during authentication. You can close this window and try "
                    "again.")
             : page("\xE2\x9C\x93", "#38bdf8", "Authentication Complete",
                    "You have successfully authenticated with Vantory. You can close this browser "
                    "window and return to the app.");
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html; charset=UTF-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

nlohmann::ordered_json to_json(const OAuthCallbackResult& r) {
  // An absent value becomes JSON null, so the object has all three keys in every case, and an
  // empty string stays distinct from a missing one.
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = opt(r.code);
  j["state"] = opt(r.state);
  j["error"] = opt(r.error);
  return j;
}

Expected<uint16_t> prepare_oauth_loopback(std::string state) {
  // The message is built while the listener still exists, before its destructor's close can
  // overwrite errno.
  auto bind_failed = [] {
    return Err{"Failed to bind loopback TCP port: " + os::last_error_text()};
  };
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return bind_failed();
  int one = 1;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.fd(), 128) != 0) {
    return bind_failed();
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return Err{"Failed to get local port: " + os::last_error_text()};
  }
  uint16_t port = ntohs(local.sin_port);

  // The lock is taken after the socket is listening, so a failed bind leaves an earlier session in
  // place. A browser that connects before the wait starts queues in the listen backlog.
  auto lock = OAUTH_LOOPBACK_SESSION.mutex.lock_checked();
  if (!lock) return Err{lock.error()};  // the new listener closes with `listener`
  // The replaced session's listener closes here, under the lock.
  OAUTH_LOOPBACK_SESSION.session = LoopbackSession{std::move(state), std::move(listener)};
  return port;
}

Expected<void> cancel_oauth_loopback() {
  auto lock = OAUTH_LOOPBACK_SESSION.mutex.lock_checked();
  if (!lock) return Err{lock.error()};
  OAUTH_LOOPBACK_SESSION.session.reset();
  return {};
}

Expected<OAuthCallbackResult> wait_for_oauth_callback_blocking(const WaitLimits& limits) {
  std::optional<LoopbackSession> taken;
  {
    auto lock = OAUTH_LOOPBACK_SESSION.mutex.lock_checked();
    if (!lock) return Err{lock.error()};
    // Swapping with an empty optional takes the session and clears the slot in one step under the
    // lock; a second waiter then gets the error below instead of the same listener.
    taken.swap(OAUTH_LOOPBACK_SESSION.session);
  }
  if (!taken) return Err{"No active OAuth loopback session found"};
  // From here on every way out closes the listener with `session`.
  LoopbackSession session = std::move(*taken);
  int lfd = session.listener.fd();

  // The accept loop has to wake up to check its deadline, which a blocking accept would not let it
  // do.
  int flags = ::fcntl(lfd, F_GETFL);
  if (flags < 0 || ::fcntl(lfd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Err{"Failed to set non-blocking mode: " + os::last_error_text()};
  }

  Socket conn;
  auto start = Clock::now();
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      conn = Socket(fd);
      break;
    }
    // Copied at once, before a later call can change errno.
    int e = errno;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) return Err{"TCP accept error: " + os::error_text(e)};
    // Checked after a failed accept, so a connection that is already queued is taken even past the
    // deadline. With the defaults that means a try about every 100 ms for 120 s.
    if (Clock::now() - start > limits.accept_timeout) {
      return Err{"OAuth sign-in timed out. Please try again."};
    }
    std::this_thread::sleep_for(limits.poll_interval);
  }
  session.listener.reset();  // one connection per session

  // A client that connects and stays silent makes recv fail after io_timeout, 5 s by default, and
  // the wait ends with a read error.
  timeval tv = to_timeval(limits.io_timeout);
  ::setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The timeouts above matter for blocking calls, so O_NONBLOCK is cleared if the accepted socket
  // carries it.
  int cflags = ::fcntl(conn.fd(), F_GETFL);
  if (cflags >= 0) ::fcntl(conn.fd(), F_SETFL, cflags & ~O_NONBLOCK);

  char buf[4096];
  ssize_t n;
  do {
    // A peer that closes without sending gives n == 0, which parses to an empty result and then
    // fails the state check.
    n = ::recv(conn.fd(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Err{"Failed to read HTTP request: " + os::last_error_text()};

  OAuthCallbackResult result =
      parse_callback_request(std::string_view(buf, static_cast<size_t>(n)));
  // An empty expected state matches nothing, not even an empty state value.
  bool state_ok =
      !session.expected_state.empty() && result.state && *result.state == session.expected_state;
  // The state is checked before the error parameter counts, so a callback that reports an error
  // without the right state is rejected too.
  if (!state_ok) {
    send_all(conn.fd(), kRejectResponse);
    finish(conn);
    return Err{kInvalidState};
  }
  send_all(conn.fd(), accepted_response(result.error.has_value()));
  finish(conn);
  // An error reported by the provider comes back as a successful result with `error` set; callers
  // have to look at that field.
  return result;
}

Reply cmd_prepare_oauth_loopback(CommandCall& call) {
  auto state = args::text(call, "state");
  if (!state) return Reply::err(state.error());
  auto port = prepare_oauth_loopback(std::move(*state));
  if (!port) return Reply::err(port.error());
  return Reply::ok(*port);
}

// Cancelling with no pending session also succeeds and replies null.
Reply cmd_cancel_oauth_loopback(CommandCall&) {
  auto cancelled = cancel_oauth_loopback();
  return cancelled ? Reply::ok(nullptr) : Reply::err(cancelled.error());
}

// Planning touches no session: the slot is emptied when the job runs, with the default limits.
Expected<BlockingJob> plan_wait_for_oauth_callback(CommandCall&) {
  return BlockingJob([]() -> Reply {
    auto result = wait_for_oauth_callback_blocking();
    if (!result) return Reply::err(result.error());
    return Reply::ok(json(to_json(*result)));
  });
}

}  // namespace vantory::oauth
