/*
 * Checks how progress figures reach the page exactly once, either as an event or with the answer.
 * hold stores the latest figures and returns true when an event has to be posted; whichever take
 * comes first empties the relay for the other. hold_last marks the final count, which is reserved
 * for the answer.
 */
#include "lib/core/progress_relay.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using Figures = std::optional<ProgressRelay::Figures>;

// UINT64_MAX stands for no figures, so a missing report fails a comparison instead of
// dereferencing an empty optional.
uint64_t bytes_of(const Figures& f) {
  return f ? f->bytes : UINT64_MAX;
}

TEST(ProgressRelay, AReportPostedBeforeTheAnswerGoesAsAnEventAndNotWithTheAnswer) {
  ProgressRelay relay;
  ASSERT_TRUE(relay.hold(10, 100));
  Figures event = relay.take_for_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->bytes, 10u);
  EXPECT_EQ(event->total, 100u);
  EXPECT_FALSE(relay.take_for_answer()) << "the page has these figures already";
}

TEST(ProgressRelay, AReportStillOnItsWayGoesWithTheAnswerAndItsEventIsDropped) {
  ProgressRelay relay;
  ASSERT_TRUE(relay.hold(100, 100));
  Figures answer = relay.take_for_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes, 100u);
  EXPECT_EQ(answer->total, 100u);
  EXPECT_FALSE(relay.take_for_event()) << "the answer carried it";
}

TEST(ProgressRelay, ReportsWhileOneIsOnItsWaySendTheLatestOnce) {
  ProgressRelay relay;
  EXPECT_TRUE(relay.hold(1, 9));
  // An event is already on its way and will pick up the newest figures when it runs, so posting
  // another would be redundant: 1, 4 and 6 are sent once, as 6.
  EXPECT_FALSE(relay.hold(4, 9));
  EXPECT_FALSE(relay.hold(6, 9));
  EXPECT_EQ(bytes_of(relay.take_for_event()), 6u);
  // The next report is posted again.
  EXPECT_TRUE(relay.hold(8, 9));
  EXPECT_EQ(bytes_of(relay.take_for_event()), 8u);
  EXPECT_FALSE(relay.take_for_answer());
}

TEST(ProgressRelay, TheFinalCountGoesWithTheAnswerAndAReportOnItsWayGivesWayToIt) {
  ProgressRelay relay;
  ASSERT_TRUE(relay.hold(40, 100));
  // Replaces 40 and withdraws it from the event that is still to run.
  relay.hold_last(100, 100);
  EXPECT_FALSE(relay.take_for_event()) << "the answer carries the final count";
  Figures answer = relay.take_for_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes, 100u);

  // Near miss: the same count, not the final one, goes as an event.
  ProgressRelay plain;
  ASSERT_TRUE(plain.hold(100, 100));
  EXPECT_EQ(bytes_of(plain.take_for_event()), 100u);
  EXPECT_FALSE(plain.take_for_answer());

  // The final count alone, with nothing on its way.
  ProgressRelay quiet;
  quiet.hold_last(7, 7);
  EXPECT_EQ(bytes_of(quiet.take_for_answer()), 7u);
}

TEST(ProgressRelay, NoReportNoFigures) {
  ProgressRelay relay;
  EXPECT_FALSE(relay.take_for_answer());
}

}  // namespace
}  // namespace vantory
