// The progress of one transfer on its way from a worker to the page: reports are held while one
// is on its way to the main thread, so that the latest goes and those it overtook do not, and a
// report still on its way when the answer is ready goes with the answer instead, as the final
// count always does.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace vantory {

class ProgressRelay {
 public:
  struct Figures {
    uint64_t bytes = 0;
    uint64_t total = 0;
  };

  // A report from the worker; true when it is to be posted, false when one posted already
  // carries it (it goes instead of the figures that one held).
  bool hold(uint64_t bytes, uint64_t total) {
    std::lock_guard lock(mutex_);
    held_ = Figures{bytes, total};
    if (posted_) return false;
    posted_ = true;
    return true;
  }

  // The final count, which the answer follows at once: never posted, the answer carries it (a
  // report on its way gives way to it).
  void hold_last(uint64_t bytes, uint64_t total) {
    std::lock_guard lock(mutex_);
    held_ = Figures{bytes, total};
    last_ = true;
  }

  // On the main thread, for a posted report: the figures to send, none when the answer took them
  // or will.
  std::optional<Figures> take_for_event() {
    std::lock_guard lock(mutex_);
    posted_ = false;
    if (answered_ || last_) return std::nullopt;
    return held_;
  }

  // When the answer is ready: the figures of a report still on its way, or of the final count,
  // which the answer carries; no event follows from then on.
  std::optional<Figures> take_for_answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    if (!posted_ && !last_) return std::nullopt;
    return held_;
  }

 private:
  std::mutex mutex_;
  Figures held_;
  bool posted_ = false;
  bool answered_ = false;
  bool last_ = false;
};

}  // namespace vantory
