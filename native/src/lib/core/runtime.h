// The async runtime of the native commands: worker threads for tasks, and a
// growable pool for blocking work, so a long wait never starves a short job.
//
// Every task and job gets a number. A job that throws (a panic) or is
// cancelled ends with a reason text: "task 7 panicked with message boom",
// "task 7 panicked", "task 7 was cancelled".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "lib/core/panic.h"

namespace vantory {

struct JoinError {
  uint64_t task_id = 0;
  bool cancelled = false;
  std::optional<std::string> message;  // the panic payload
  std::string reason() const;
};

template <typename T>
using JobOutcome = std::variant<T, JoinError>;

class Runtime {
 public:
  // The process-wide runtime, created on first use.
  static Runtime& instance();

  Runtime(size_t workers, size_t max_blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread; returns its number. A task that throws is
  // reported through the panic hook and ends.
  uint64_t spawn(std::function<void()> task,
                 std::source_location where = std::source_location::current());

  // Runs `job` on the blocking pool and hands its outcome to `done` on a worker.
  template <typename T>
  uint64_t spawn_blocking(std::function<T()> job, std::function<void(JobOutcome<T>)> done,
                          std::source_location where = std::source_location::current()) {
    auto shared_job = std::make_shared<std::function<T()>>(std::move(job));
    auto shared_done = std::make_shared<std::function<void(JobOutcome<T>)>>(std::move(done));
    return submit_blocking(
        [shared_job](uint64_t) { return std::make_shared<T>((*shared_job)()); },
        [this, shared_done](std::shared_ptr<void> value, std::optional<JoinError> err) {
          spawn([shared_done, value = std::move(value), err = std::move(err)] {
            if (err) {
              (*shared_done)(JobOutcome<T>(std::in_place_index<1>, *err));
            } else {
              (*shared_done)(JobOutcome<T>(std::in_place_index<0>,
                                           std::move(*std::static_pointer_cast<T>(value))));
            }
          });
        },
        where);
  }

  // Cancels every blocking job that has not started yet (at shutdown).
  void cancel_pending();

  size_t blocking_threads() const;

 private:
  using Producer = std::function<std::shared_ptr<void>(uint64_t)>;
  using Consumer = std::function<void(std::shared_ptr<void>, std::optional<JoinError>)>;
  struct BlockingJob {
    uint64_t id;
    Producer run;
    Consumer done;
    PanicLocation where;
  };

  uint64_t submit_blocking(Producer run, Consumer done, std::source_location where);
  void worker_loop();
  void blocking_loop();

  std::atomic<uint64_t> next_id_{1};

  std::mutex task_mutex_;
  std::condition_variable task_cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;

  mutable std::mutex blocking_mutex_;
  std::condition_variable blocking_cv_;
  std::deque<BlockingJob> blocking_;
  size_t blocking_threads_ = 0;
  size_t blocking_idle_ = 0;
  size_t max_blocking_;

  bool stopping_ = false;
};

}  // namespace vantory
