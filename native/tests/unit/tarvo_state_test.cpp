#include "tarvo_sidecar/state.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

namespace vantory {
namespace {

bool process_exists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::shared_ptr<TarvoState> state_with_child(pid_t& pid) {
  auto [child, error] = os::spawn({"sleep", {"300"}, {{"DAEMON_MODE", "true"}}});
  EXPECT_TRUE(child) << error;
  pid = child->id();
  auto state = std::make_shared<TarvoState>();
  state->daemon.child = std::move(*child);
  state->daemon.port = 52134;
  return state;
}

TEST(TarvoState, CleanupStopsARegisteredChild) {
  pid_t pid = 0;
  auto state = state_with_child(pid);
  ::testing::internal::CaptureStderr();
  stop_registered_daemon(state);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[Tarvo] Stopping daemon child process (PID: " + std::to_string(pid) + ")...\n");
  EXPECT_FALSE(process_exists(pid)) << "killed and reaped";
  EXPECT_FALSE(state->daemon.child.has_value());
}

TEST(TarvoState, PrepareForExitStopsOnceAndCleanupThenDoesNothing) {
  pid_t pid = 0;
  auto state = state_with_child(pid);
  state->daemon.is_running = true;
  ::testing::internal::CaptureStderr();
  stop_tarvo_daemon(*state);
  stop_tarvo_daemon(*state);
  stop_registered_daemon(state);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[Tarvo] Terminating daemon on exit (PID: " + std::to_string(pid) + ")...\n");
  EXPECT_FALSE(state->daemon.is_running);
  EXPECT_FALSE(process_exists(pid));
}

TEST(TarvoState, ABrokenRecordIsLeftAlone) {
  pid_t pid = 0;
  auto state = state_with_child(pid);
  state->daemon.is_running = true;
  try {
    std::lock_guard lock(state->mutex);
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
    // Expected: the failure while holding is what poisons the record.
  }
  ASSERT_TRUE(state->mutex.poisoned());
  ::testing::internal::CaptureStderr();
  stop_tarvo_daemon(*state);
  stop_registered_daemon(state);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(state->daemon.child.has_value());
  EXPECT_TRUE(state->daemon.is_running);
  EXPECT_TRUE(process_exists(pid));

  state->mutex.clear_poison();
  ::testing::internal::CaptureStderr();
  stop_registered_daemon(state);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(process_exists(pid));
}

TEST(TarvoState, NothingRegisteredIsNoOp) {
  ::testing::internal::CaptureStderr();
  stop_registered_daemon(nullptr);
  auto empty = std::make_shared<TarvoState>();
  stop_registered_daemon(empty);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Process, MissingProgramIsAnError) {
  auto [child, error] = os::spawn({"/no/such/program-vt", {}, {}});
  EXPECT_FALSE(child);
  EXPECT_NE(error.find("os error"), std::string::npos);
}

}  // namespace
}  // namespace vantory
