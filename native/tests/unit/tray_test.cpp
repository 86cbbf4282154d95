#include "lib/handlers/tray.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "lib/core/flags.h"

namespace vantory {
namespace {

using fakes::FakeApp;

MonitorInfo monitor(int w, int h, double scale = 1.0) {
  return {{0, 0}, w, h, scale};
}

TEST(TrayPlacement, KeepsThePopupOnTheMonitor) {
  struct Case {
    const char* name;
    TrayRect icon;
    std::optional<MonitorInfo> monitor;
    double scale;
    double x, y;
  } cases[] = {
      {"bottom taskbar", {true, 1700, 1050, 24, 24}, monitor(1920, 1080), 1.0, 1522, 506},
      {"near the right edge", {true, 1890, 1050, 24, 24}, monitor(1920, 1080), 1.0, 1530, 506},
      {"top taskbar", {true, 1700, 0, 24, 24}, monitor(1920, 1080), 1.0, 1522, 28},
      {"HiDPI physical rectangle",
       {true, 2550, 1575, 36, 36},
       monitor(2880, 1620, 1.5),
       1.5,
       1522,
       506},
      {"logical rectangle is not scaled",
       {false, 1700, 1050, 24, 24},
       monitor(2880, 1620, 1.5),
       1.5,
       1522,
       506},
      {"near the left edge", {true, 5, 0, 24, 24}, monitor(1920, 1080), 1.0, 10, 28},
      {"narrow monitor: left margin wins", {true, 100, 0, 24, 24}, monitor(300, 1080), 1.0, 10, 28},
      {"short monitor: top margin wins", {true, 100, 300, 24, 24}, monitor(1920, 400), 1.0, 10, 10},
      {"no monitor: first guess", {true, 1890, 1050, 24, 24}, std::nullopt, 1.0, 1712, 1078},
      {"bad scale falls back to 1",
       {true, 1700, 1050, 24, 24},
       monitor(1920, 1080),
       0.0,
       1522,
       506},
      // Exactly 10 pixels from the right edge stays.
      {"strict comparison", {true, 1712, 0, 16, 24}, monitor(1920, 1080), 1.0, 1530, 28},
  };
  for (const auto& c : cases) {
    LogicalPosition p = place_tray_popup(c.icon, c.monitor, c.scale);
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.name;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.name;
  }
}

TrayIconEvent click(TrayIconEvent::Button b, TrayIconEvent::State s) {
  TrayIconEvent e;
  e.kind = TrayIconEvent::Kind::Click;
  e.button = b;
  e.state = s;
  e.rect = {true, 1700, 1050, 24, 24};
  return e;
}

const TrayIconEvent kLeftUp = click(TrayIconEvent::Button::Left, TrayIconEvent::State::Up);

class TrayClicks : public ::testing::Test {
 protected:
  void TearDown() override { IS_AUTHENTICATED.store(false); }
};

TEST_F(TrayClicks, SignedInTogglesThePlacedPopup) {
  IS_AUTHENTICATED.store(true);
  FakeApp app;
  app.tray().monitor = monitor(1920, 1080);
  handle_tray_icon_event(app, kLeftUp);
  EXPECT_EQ(app.ops(), "tray.move,tray.show,tray.focus");
  EXPECT_DOUBLE_EQ(app.tray().position.x, 1522);
  EXPECT_DOUBLE_EQ(app.tray().position.y, 506);
  EXPECT_EQ(app.events_sent, std::vector<std::string>{"tray-shown"});

  app.log.clear();
  handle_tray_icon_event(app, kLeftUp);
  EXPECT_EQ(app.ops(), "tray.hide");
  EXPECT_EQ(app.events_sent.size(), 1u);
}

TEST_F(TrayClicks, SignedOutBringsMainForward) {
  FakeApp app;
  app.tray().visible = true;
  handle_tray_icon_event(app, kLeftUp);
  EXPECT_EQ(app.ops(), "tray.hide,main.unminimize,main.show,main.focus");
  EXPECT_TRUE(app.events_sent.empty());
}

TEST_F(TrayClicks, FailedStepsAreSkippedAndTheEventStillGoes) {
  IS_AUTHENTICATED.store(true);
  FakeApp app;
  app.tray().failures = {{"move", "x"}, {"show", "x"}, {"focus", "x"}};
  handle_tray_icon_event(app, kLeftUp);
  EXPECT_EQ(app.ops(), "tray.move,tray.show,tray.focus");
  EXPECT_EQ(app.events_sent, std::vector<std::string>{"tray-shown"});
}

TEST_F(TrayClicks, OtherEventsAndDoubleClicks) {
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  for (bool signed_in : {false, true}) {
    IS_AUTHENTICATED.store(signed_in);
    FakeApp app;
    for (auto e : {click(B::Left, S::Down), click(B::Right, S::Up), click(B::Middle, S::Up)}) {
      handle_tray_icon_event(app, e);
    }
    TrayIconEvent enter;
    enter.kind = TrayIconEvent::Kind::Enter;
    handle_tray_icon_event(app, enter);
    TrayIconEvent right_double;
    right_double.kind = TrayIconEvent::Kind::DoubleClick;
    right_double.button = B::Right;
    handle_tray_icon_event(app, right_double);
    EXPECT_EQ(app.ops(), "");

    TrayIconEvent left_double;
    left_double.kind = TrayIconEvent::Kind::DoubleClick;
    handle_tray_icon_event(app, left_double);
    EXPECT_EQ(app.ops(), "main.unminimize,main.show,main.focus");
    EXPECT_TRUE(app.events_sent.empty());
  }
}

TEST_F(TrayClicks, WithoutATrayWindowTogglesMain) {
  IS_AUTHENTICATED.store(true);
  FakeApp app;
  app.windows.erase("tray");
  handle_tray_icon_event(app, kLeftUp);
  EXPECT_EQ(app.ops(), "main.unminimize,main.show,main.focus");
  app.log.clear();
  handle_tray_icon_event(app, kLeftUp);
  EXPECT_EQ(app.ops(), "main.hide");
}

}  // namespace
}  // namespace vantory
