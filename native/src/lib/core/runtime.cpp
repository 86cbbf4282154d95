/*
 * Runs tasks on a fixed set of workers and blocking jobs on detached threads that come and go with
 * demand. Each side has its own queue, mutex and condition variable; the number counter and
 * stopping_ are shared. A blocking job's outcome goes to its done callback on the blocking thread;
 * for spawn_blocking that callback queues a task, so the caller's own callback runs on a worker.
 * What a task or a job's run step throws is caught and reported through panic_hook, and the thread
 * carries on.
 */
#include "lib/core/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace vantory {

std::string JoinError::reason() const {
  std::string r = "task " + std::to_string(task_id);
  if (cancelled) return r + " was cancelled";
  if (message) return r + " panicked with message " + *message;
  return r + " panicked";
}

// hardware_concurrency() may return 0; two workers are started then.
Runtime& Runtime::instance() {
  // Never destroyed: tasks may still run while the process ends.
  static Runtime* runtime =
      new Runtime(std::max<size_t>(2, std::thread::hardware_concurrency()), 512);
  return *runtime;
}

Runtime::Runtime(size_t workers, size_t max_blocking) : max_blocking_(max_blocking) {
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
  {
    // Each side tests stopping_ under its own mutex, so both are held: a thread between its test
    // and its wait would otherwise miss the wake-up.
    std::scoped_lock lock(task_mutex_, blocking_mutex_);
    stopping_ = true;
  }
  task_cv_.notify_all();
  blocking_cv_.notify_all();
  for (auto& t : workers_) t.join();
  // Blocking threads are detached; wait for them to leave.
  std::unique_lock lock(blocking_mutex_);
  blocking_cv_.wait(lock, [this] { return blocking_threads_ == 0; });
}

uint64_t Runtime::spawn(std::function<void()> task, std::source_location where) {
  uint64_t id = next_id_++;
  PanicLocation loc = to_location(where);
  {
    std::lock_guard lock(task_mutex_);
    tasks_.push_back([task = std::move(task), loc] {
      try {
        task();
      } catch (...) {
        panic_hook(panic_info_from(std::current_exception(), loc));
      }
    });
  }
  task_cv_.notify_one();
  return id;
}

void Runtime::worker_loop() {
  // Named so that per-thread CPU figures (top -H, /proc/PID/task) tell the pools apart.
  pthread_setname_np(pthread_self(), "rt-worker");
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(task_mutex_);
      task_cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Empty here means stopping: tasks already queued are run before a worker leaves.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

uint64_t Runtime::submit_blocking(Producer run, Consumer done, std::source_location where) {
  uint64_t id = next_id_++;
  bool grow = false;
  {
    std::lock_guard lock(blocking_mutex_);
    blocking_.push_back({id, std::move(run), std::move(done), to_location(where)});
    // A thread is added when queued jobs outnumber idle threads: with one idle and two queued, 1 <
    // 2 starts another. It counts as idle at once, so the next submission does not start one for
    // the same job.
    if (blocking_idle_ < blocking_.size() && blocking_threads_ < max_blocking_) {
      ++blocking_threads_;
      ++blocking_idle_;
      grow = true;
    }
  }
  if (grow) {
    std::thread([this] { blocking_loop(); }).detach();
  } else {
    blocking_cv_.notify_one();
  }
  return id;
}

void Runtime::blocking_loop() {
  using namespace std::chrono_literals;
  pthread_setname_np(pthread_self(), "rt-blocking");
  std::unique_lock lock(blocking_mutex_);
  for (;;) {
    // An idle thread leaves after 10 s without work.
    if (!blocking_cv_.wait_for(lock, 10s, [this] { return stopping_ || !blocking_.empty(); }) ||
        blocking_.empty()) {
      break;
    }
    BlockingJob job = std::move(blocking_.front());
    blocking_.pop_front();
    --blocking_idle_;
    lock.unlock();
    std::shared_ptr<void> value;
    std::optional<JoinError> err;
    try {
      value = job.run(job.id);
    } catch (...) {
      PanicInfo info = panic_info_from(std::current_exception(), job.where);
      panic_hook(info);
      err = JoinError{job.id, false, info.payload};
    }
    job.done(std::move(value), std::move(err));
    lock.lock();
    ++blocking_idle_;
  }
  --blocking_idle_;
  --blocking_threads_;
  // Signalled under the lock, so the destructor cannot see zero and destroy the condition variable
  // before this call returns.
  blocking_cv_.notify_all();
}

void Runtime::cancel_pending() {
  std::deque<BlockingJob> pending;
  {
    std::lock_guard lock(blocking_mutex_);
    // Taken out under the lock, so a job is either run or cancelled, never both.
    pending.swap(blocking_);
  }
  for (auto& job : pending) job.done(nullptr, JoinError{job.id, true, std::nullopt});
}

size_t Runtime::blocking_threads() const {
  std::lock_guard lock(blocking_mutex_);
  return blocking_threads_;
}

}  // namespace vantory
