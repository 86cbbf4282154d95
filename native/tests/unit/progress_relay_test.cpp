#include "lib/core/progress_relay.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using Figures = std::optional<ProgressRelay::Figures>;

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
  EXPECT_FALSE(relay.hold(4, 9));
  EXPECT_FALSE(relay.hold(6, 9));
  EXPECT_EQ(bytes_of(relay.take_for_event()), 6u);
  // The next report is posted again.
  EXPECT_TRUE(relay.hold(8, 9));
  EXPECT_EQ(bytes_of(relay.take_for_event()), 8u);
  EXPECT_FALSE(relay.take_for_answer());
}

TEST(ProgressRelay, NoReportNoFigures) {
  ProgressRelay relay;
  EXPECT_FALSE(relay.take_for_answer());
}

}  // namespace
}  // namespace vantory
