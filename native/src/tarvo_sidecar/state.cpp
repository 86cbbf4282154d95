#include "tarvo_sidecar/state.h"

#include <unistd.h>

namespace vantory {

namespace {

void stderr_line(const std::string& text) {
  std::string line = text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// The daemon ends on its input's end and on SIGTERM, removing its task folders; one that has
// not ended after kDaemonStopGrace is killed.
void stop_child(os::Child& child) {
  child.close_stdin();
  child.terminate();
  if (child.wait_for(kDaemonStopGrace)) return;
  child.kill();
  child.wait();
}

}  // namespace

void stop_daemon_on_drop(TarvoDaemon& daemon) {
  if (!daemon.child) return;
  os::Child child = std::move(*daemon.child);
  daemon.child.reset();
  std::shared_ptr<os::Fd> listener = std::move(daemon.listener);
  stderr_line("[Tarvo] Stopping daemon child process (PID: " + std::to_string(child.id()) + ")...");
  stop_child(child);
}

TarvoDaemon::~TarvoDaemon() {
  stop_daemon_on_drop(*this);
}

void stop_tarvo_daemon(TarvoState& state) {
  auto lock = state.mutex.lock_checked();
  if (!lock) return;  // a broken record is left as it is
  if (state.daemon.child) {
    os::Child child = std::move(*state.daemon.child);
    state.daemon.child.reset();
    std::shared_ptr<os::Fd> listener = std::move(state.daemon.listener);
    stderr_line("[Tarvo] Terminating daemon on exit (PID: " + std::to_string(child.id()) + ")...");
    stop_child(child);
  }
  state.daemon.is_running = false;
}

void stop_registered_daemon(const std::shared_ptr<TarvoState>& state) {
  if (!state) return;
  auto lock = state->mutex.lock_checked();
  if (!lock) return;  // a broken record is left as it is
  stop_daemon_on_drop(state->daemon);
}

}  // namespace vantory
