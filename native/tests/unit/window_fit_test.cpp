#include "lib/handlers/window_fit.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

TEST(WindowFit, TheWindowAndItsFrameFitTheFreeAreaDownToTheMinimum) {
  const Size frame{0, 40};
  const std::optional<Size> minimum = Size{600, 420};
  struct Case {
    Size work_area;
    Size expected;
  } cases[] = {
      {{1280, 800}, {1080, 720}},  // fits as it is
      {{1280, 768}, {1080, 720}},  // an 800-pixel screen with a 32-pixel panel: 720 + 40 fits
      {{1280, 740}, {1080, 700}},  // a taller panel: the height gives way
      {{1024, 600}, {1024, 560}},  // a small screen: both give way
      {{640, 400}, {640, 420}},    // never below the minimum
      {{0, 0}, {1080, 720}},       // no monitor known: as configured
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_to_work_area({1080, 720}, minimum, c.work_area, frame), c.expected)
        << c.work_area.width << "x" << c.work_area.height;
  }
  EXPECT_EQ(fit_to_work_area({380, 540}, std::nullopt, {1280, 500}, frame), (Size{380, 460}));
}

}  // namespace
}  // namespace vantory
