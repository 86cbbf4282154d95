/*
 * Checks when a PoisonMutex counts as poisoned: after a holder is unwound by an exception, but not
 * after a lock that began during an unwind already under way. lock_checked then refuses until
 * clear_poison is called.
 */
#include "lib/core/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "lib/core/panic.h"

namespace vantory {
namespace {

// The exception is caught inside the thread, since escaping it would end the process; the join
// means the poison is set on return.
void fail_while_holding(PoisonMutex& m) {
  std::thread([&m] {
    try {
      std::lock_guard lock(m);
      panic("holder failed");
    } catch (const Panic&) {
      // Expected: the failure while holding is what poisons the mutex.
    }
  }).join();
}

TEST(PoisonMutex, AHolderThatFailsInsidePoisonsIt) {
  PoisonMutex m;
  { std::lock_guard lock(m); }
  EXPECT_FALSE(m.poisoned()) << "a normal release";
  ASSERT_TRUE(m.lock_checked().ok());

  fail_while_holding(m);
  EXPECT_TRUE(m.poisoned());
  auto again = m.lock_checked();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(m.try_lock()) << "the refused lock_checked released the mutex";
  m.unlock();

  m.clear_poison();
  EXPECT_TRUE(m.lock_checked().ok());
}

TEST(PoisonMutex, LockingDuringAnUnwindIsNotAFailureOfTheHolder) {
  PoisonMutex m;
  struct LocksWhenDestroyed {
    PoisonMutex& m;
    ~LocksWhenDestroyed() { std::lock_guard lock(m); }
  };
  try {
    LocksWhenDestroyed guard{m};
    throw std::runtime_error("unrelated");
  } catch (const std::exception&) {
    // Expected: only the unwinding through the guard matters here.
  }
  EXPECT_FALSE(m.poisoned());
}

}  // namespace
}  // namespace vantory
