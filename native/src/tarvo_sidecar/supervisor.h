// Launch, health check and stop of the local media daemon.
//
// The daemon is started as `python3 <script> --host 127.0.0.1 --port <N>` with
// DAEMON_MODE=true, its bearer token in VANTORY_DAEMON_TOKEN, its private work
// folder in VANTORY_DAEMON_WORK_DIR and LISTEN_FDS=1: the listening socket,
// bound here to 127.0.0.1:<N>, is its descriptor 3. The supervisor keeps its
// own copy of that socket until the daemon is stopped, so no other process can
// take the port, also after the daemon has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/app_handle.h"
#include "lib/core/expected.h"
#include "os/fd.h"
#include "tarvo_sidecar/state.h"

namespace vantory {

inline constexpr uint16_t kFallbackDaemonPort = 52134;
// The work folder's name under the app's cache folder.
inline constexpr const char* kDaemonWorkFolder = "tarvo";

// A listening TCP socket on 127.0.0.1: a free port, else 52134; an error when
// neither can be bound.
struct DaemonListener {
  std::shared_ptr<os::Fd> socket;
  uint16_t port = 0;
};
Expected<DaemonListener> bind_daemon_listener(uint16_t fallback = kFallbackDaemonPort);

using RandomBytes = std::function<bool(unsigned char*, size_t)>;
// OpenSSL's random bytes; false when none can be had.
bool system_random(unsigned char* bytes, size_t size);

// The bearer token of this run: a fixed prefix and 128 random bits in hex;
// none when `random` fails.
std::optional<std::string> make_daemon_token(const RandomBytes& random = system_random);

// The script candidates in search order: a program built to install
// (VANTORY_DEVELOPMENT_BUILD off) has only its own
// PREFIX/lib/vantory/tarvo-daemon/app.py, and so has a development build run
// from elsewhere; a development build run from its build folder has the
// checkout's daemon, fixed at build time (its stand-in with `stand_in`, as
// tests ask for it).
std::vector<std::string> daemon_script_candidates(bool stand_in);
// The first candidate that exists, in canonical absolute form; none when none exists.
std::optional<std::string> find_daemon_script(bool stand_in);

// The daemon's work folder `<cache>/tarvo`, made private (mode 0700), in
// canonical form.
Expected<std::string> make_daemon_work_dir(const std::string& cache_dir);

// Starts `python3 <script>` on the listener as described above.
std::pair<std::optional<os::Child>, std::string> spawn_daemon(const std::string& script,
                                                              const DaemonListener& listener,
                                                              const std::string& token,
                                                              const std::string& work_dir);

// Starts the daemon child, registers TarvoState and starts the health check;
// `cache_dir` is the app's own cache folder, `stand_in` as above. Never fails:
// without a script, a listener, a work folder or the interpreter nothing is
// registered.
void start_tarvo_daemon(AppHandle& app, const std::string& cache_dir, bool stand_in);
// The same with the script given.
void launch_tarvo_daemon(AppHandle& app, const std::optional<std::string>& script,
                         const std::string& cache_dir);

// Polls /api/health every 150 ms for up to 10 s; sets is_running on the first 2xx.
// Holds the record only while it looks: once the record is released (and its
// child stopped with it) the poll ends. Call http::global_init() first.
void wait_for_daemon_health(const std::weak_ptr<TarvoState>& state, uint16_t port);

}  // namespace vantory
