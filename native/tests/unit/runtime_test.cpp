/*
 * Checks that Runtime runs jobs on other threads and reports how they ended. A blocking job hands
 * its completion callback a JobOutcome: the value at index 0, or a JoinError at index 1 if it
 * threw. The other tests show that waiting jobs hold up neither short jobs nor other tasks.
 */
#include "lib/core/runtime.h"

#include <gtest/gtest.h>

#include "lib/core/panic.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace vantory {
namespace {

using namespace std::chrono_literals;

// Turns the callback form into a plain call: the promise is filled by the callback and get waits
// for it. T has to be named by the caller, since it cannot be deduced from a lambda.
template <typename T>
JobOutcome<T> run_blocking(Runtime& rt, std::function<T()> job) {
  std::promise<JobOutcome<T>> p;
  rt.spawn_blocking<T>(std::move(job), [&](JobOutcome<T> o) { p.set_value(std::move(o)); });
  return p.get_future().get();
}

TEST(Runtime, BlockingJobGivesItsValue) {
  Runtime rt(2, 8);
  auto out = run_blocking<int>(rt, [] { return 41 + 1; });
  ASSERT_EQ(out.index(), 0u);
  EXPECT_EQ(std::get<0>(out), 42);
}

TEST(Runtime, PanickingJobBecomesAJoinFailure) {
  Runtime rt(2, 8);
  ::testing::internal::CaptureStderr();
  auto out = run_blocking<int>(rt, []() -> int { panic("disk on fire"); });
  // An int carries no message, so the reason ends at "panicked" without the "with message" part.
  auto silent = run_blocking<int>(rt, []() -> int { throw 5; });
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(out.index(), 1u);
  const JoinError& e = std::get<1>(out);
  EXPECT_EQ(e.reason(),
            "task " + std::to_string(e.task_id) + " panicked with message disk on fire");
  EXPECT_EQ(std::get<1>(silent).reason(),
            "task " + std::to_string(std::get<1>(silent).task_id) + " panicked");
  EXPECT_NE(err.find("disk on fire"), std::string::npos) << "the panic hook saw it";
  // The report went to this test process's private folder, not the user's.
  const char* reports = std::getenv("VANTORY_PANIC_DIR");
  ASSERT_TRUE(reports && *reports);
  EXPECT_EQ(panic_report_dir(false), std::string(reports));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(reports) / kPanicReportFileName));
  EXPECT_TRUE(take_panic_report());
  // The cancelled flag decides the wording, and the task number is used as given.
  EXPECT_EQ((JoinError{7, true, std::nullopt}.reason()), "task 7 was cancelled");
}

TEST(Runtime, LongWaitsDoNotStarveShortJobs) {
  Runtime rt(2, 64);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> waiting{0};
  // Ten jobs block on the gate. The short job can finish only if the runtime adds threads beyond
  // them, hence at least 11: ten waiting and one that ran it.
  for (int i = 0; i < 10; ++i) {
    rt.spawn_blocking<int>(
        [gate, &waiting] {
          ++waiting;
          gate.wait();
          return 0;
        },
        [](JobOutcome<int>) {});
  }
  auto out = run_blocking<int>(rt, [] { return 7; });
  EXPECT_EQ(std::get<0>(out), 7);
  EXPECT_GE(rt.blocking_threads(), 11u);
  release.set_value();
}

TEST(Runtime, TasksRunConcurrently) {
  Runtime rt(2, 8);
  std::promise<void> a_started, b_done;
  rt.spawn([&] {
    a_started.set_value();
    b_done.get_future().wait();
  });
  // Makes sure that the first task already occupies a worker, waiting for b_done. Only the second
  // task can set that, so with a single worker neither would ever finish.
  a_started.get_future().wait();
  std::promise<void> done;
  rt.spawn([&] {
    b_done.set_value();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace vantory
