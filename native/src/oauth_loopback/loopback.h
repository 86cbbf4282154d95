// The one-shot loopback listener of social sign-in: the browser is sent to
// http://127.0.0.1:PORT/...?code=…&state=… once the provider is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/core/blocking_command.h"
#include "lib/core/dispatcher.h"
#include "lib/core/expected.h"
#include "lib/core/poison_mutex.h"
#include "oauth_loopback/request.h"

namespace vantory::oauth {

// An owned socket descriptor, closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }

  int fd() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

struct LoopbackSession {
  std::string expected_state;
  Socket listener;  // bound to 127.0.0.1
};

// The pending session, at most one, behind one mutex.
struct LoopbackSlot {
  PoisonMutex mutex;
  std::optional<LoopbackSession> session;
};
extern LoopbackSlot OAUTH_LOOPBACK_SESSION;

struct WaitLimits {
  std::chrono::milliseconds accept_timeout{120'000};
  std::chrono::milliseconds poll_interval{100};
  std::chrono::milliseconds io_timeout{5'000};
};

// Opens a new listener and stores it with `state`, closing an earlier one; the port.
Expected<uint16_t> prepare_oauth_loopback(std::string state);

// Takes the session out and serves exactly one connection on it.
Expected<OAuthCallbackResult> wait_for_oauth_callback_blocking(const WaitLimits& limits = {});

// Drops a session that nobody waits on; an error only for a poisoned slot.
Expected<void> cancel_oauth_loopback();

// The answers to the browser.
extern const char kRejectResponse[];
std::string accepted_response(bool failed);

nlohmann::ordered_json to_json(const OAuthCallbackResult& r);

Reply cmd_prepare_oauth_loopback(CommandCall& call);
Reply cmd_cancel_oauth_loopback(CommandCall& call);
Expected<BlockingJob> plan_wait_for_oauth_callback(CommandCall& call);

}  // namespace vantory::oauth
