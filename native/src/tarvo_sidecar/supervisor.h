// Launch, health check and stop of the local media daemon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"
#include "tarvo_sidecar/state.h"

namespace vantory {

inline constexpr uint16_t kFallbackDaemonPort = 52134;

// A free port on 127.0.0.1 (bound and released), or 52134.
uint16_t choose_daemon_port();

using RandomBytes = std::function<bool(unsigned char*, size_t)>;
// OpenSSL's random bytes; false when none can be had.
bool system_random(unsigned char* bytes, size_t size);

// The bearer token of this run: a fixed prefix and 128 random bits in hex;
// none when `random` fails.
std::optional<std::string> make_daemon_token(const RandomBytes& random = system_random);

// The script candidates in search order.
std::vector<std::string> daemon_script_candidates();
// The first candidate that exists, in canonical absolute form; none when none exists.
std::optional<std::string> find_daemon_script();

// Starts the daemon child, registers TarvoState and starts the health check.
// Never fails: without a script or interpreter nothing is registered.
void start_tarvo_daemon(AppHandle& app);

// Polls /api/health every 150 ms for up to 10 s; sets is_running on the first 2xx.
void wait_for_daemon_health(const std::shared_ptr<TarvoState>& state, uint16_t port);

}  // namespace vantory
