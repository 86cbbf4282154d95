// The local media daemon's shared state and its exit-time stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/poison_mutex.h"
#include "os/fd.h"
#include "os/process.h"

namespace vantory {

// How long a stopped daemon has for its clean-up before it is killed.
inline constexpr std::chrono::seconds kDaemonStopGrace{3};

struct TarvoDaemon {
  std::optional<os::Child> child;
  std::string token;
  uint16_t port = 0;
  bool is_running = false;
  // The daemon's private work folder: the only place whose files are taken from it.
  std::string work_dir;
  // The supervisor's copy of the daemon's listening socket, held until the
  // child is stopped so that no other process can take its port.
  std::shared_ptr<os::Fd> listener;

  TarvoDaemon() = default;
  TarvoDaemon(const TarvoDaemon&) = delete;
  TarvoDaemon& operator=(const TarvoDaemon&) = delete;
  // Stops a child that is still held (stop_daemon_on_drop).
  ~TarvoDaemon();
};

// The registered state: one record behind one mutex, poisoned when a holder
// fails while holding it.
struct TarvoState {
  PoisonMutex mutex;
  TarvoDaemon daemon;
};

// Stops the child of a record being released: "[Tarvo] Stopping daemon child
// process (PID: N)...", close stdin, SIGTERM, wait up to kDaemonStopGrace, then
// kill and wait. Nothing when no child is held.
void stop_daemon_on_drop(TarvoDaemon& daemon);

// The stop of prepare_for_exit: "[Tarvo] Terminating daemon on exit (PID: N)...",
// then the same stop; clears is_running. Idempotent. A poisoned record is not
// touched, here and in stop_registered_daemon.
void stop_tarvo_daemon(TarvoState& state);

// The exit-time step of shell_cleanup: takes the child out under the lock and
// stops it as stop_daemon_on_drop does.
void stop_registered_daemon(const std::shared_ptr<TarvoState>& state);

}  // namespace vantory
