/*
 * Runs the shell commands, the window event handlers, the launch-argument checks and the app setup
 * against a FakeApp instead of real windows. The fake logs window operations, and ops() joins them
 * with commas, so one string shows both which steps ran and in what order. Failures are planted
 * per operation to see where a command stops. EXIT_REQUESTED and IS_AUTHENTICATED are process-wide
 * and outlive a test, so the fixture clears them. The exit test starts a real child process to
 * prove that it is ended.
 */
#include "lib/handlers/shell_commands.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "command_support.h"
#include "fake_app.h"
#include "lib/core/build_settings.h"
#include "lib/core/flags.h"
#include "lib/core/panic.h"
#include "lib/handlers/window_handlers.h"
#include "lib/startup/setup.h"
#include "tarvo_sidecar/state.h"

namespace vantory {
namespace {

using fakes::FakeApp;

// Calls the command through its function pointer, so the fixed text "cmd" does not decide what
// runs and lookup by name is not covered here. The call only borrows `app`, which must outlive it.
Reply run(Reply (*cmd)(CommandCall&), FakeApp& app, json args = json::object()) {
  CommandCall c{"cmd", std::move(args), false, "main", &app, {}};
  return cmd(c);
}

class ShellCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    // An EXIT_REQUESTED left true would let a later test's close request through where it expects
    // the window to be hidden.
    EXIT_REQUESTED.store(false);
    IS_AUTHENTICATED.store(false);
  }
};

TEST_F(ShellCommands, ShowMainWindow) {
  FakeApp app;
  app.tray().visible = true;
  EXPECT_TRUE(run(cmd_show_main_window, app).value.is_null());
  EXPECT_EQ(app.ops(), "main.unminimize,main.show,main.focus,tray.hide");

  FakeApp failing;
  failing.tray().visible = true;
  // Two failures tell the steps apart: the error of unminimize is dropped and the command goes on,
  // while the error of show becomes the reply and ends it.
  failing.main().failures = {{"unminimize", "ignored"}, {"show", "cannot show"}};
  Reply r = run(cmd_show_main_window, failing);
  EXPECT_EQ(r.error, "cannot show");
  EXPECT_EQ(failing.ops(), "main.unminimize,main.show") << "focus and the tray step are skipped";
  EXPECT_TRUE(failing.tray().visible);

  FakeApp none;
  // A missing main window is no error: the reply still has the Json kind.
  none.windows.clear();
  EXPECT_EQ(run(cmd_show_main_window, none).kind, Reply::Kind::Json);
}

TEST_F(ShellCommands, HideAndToggle) {
  FakeApp app;
  app.tray().failures = {{"hide", "no"}};
  EXPECT_EQ(run(cmd_hide_tray_window, app).error, "no");
  // With the tray window gone there is nothing to hide, which answers null, unlike a hide that
  // fails.
  app.windows.erase("tray");
  EXPECT_TRUE(run(cmd_hide_tray_window, app).value.is_null());

  FakeApp t;
  t.main().visible = true;
  // The first call finds the window visible and only hides it; the second finds it hidden and runs
  // the full unminimize, show, focus sequence.
  run(cmd_toggle_main_window, t);
  EXPECT_FALSE(t.main().visible);
  run(cmd_toggle_main_window, t);
  EXPECT_TRUE(t.main().visible);
  EXPECT_EQ(t.ops(), "main.hide,main.unminimize,main.show,main.focus");
}

TEST_F(ShellCommands, PrepareForExitStopsTheDaemonOnce) {
  FakeApp app;
  // The child would sleep for 300 seconds, so its end within this test comes from the command.
  auto [child, error] = os::spawn({"sleep", {"300"}, {}});
  ASSERT_TRUE(child) << error;
  // Read before the child is moved into the state, since `child` gives up the process there.
  pid_t pid = child->id();
  auto tarvo = std::make_shared<TarvoState>();
  tarvo->daemon.child = std::move(*child);
  tarvo->daemon.is_running = true;
  app.manage(tarvo);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run(cmd_prepare_for_exit, app).value.is_null());
  // The second call finds no running daemon: the log line below appears once although the tray is
  // closed twice.
  EXPECT_TRUE(run(cmd_prepare_for_exit, app).value.is_null());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[Tarvo] Terminating daemon on exit (PID: " + std::to_string(pid) + ")...\n");
  EXPECT_TRUE(EXIT_REQUESTED.load());
  EXPECT_FALSE(tarvo->daemon.is_running);
  // Signal 0 only asks whether the pid exists. ESRCH proves that the child was reaped as well,
  // because a zombie would still answer 0.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
  EXPECT_EQ(app.ops(), "tray.close,tray.close");

  // Without a managed TarvoState the command still succeeds.
  FakeApp no_daemon;
  EXPECT_TRUE(run(cmd_prepare_for_exit, no_daemon).value.is_null());
}

TEST_F(ShellCommands, DevtoolsAndPanicReport) {
  FakeApp app;
  EXPECT_EQ(run(cmd_open_devtools, app).error, "Developer tools are only available in dev builds");

  testing_support::TempDir reports;
  // Declared after the folder and so destroyed before it: the variable stops pointing there before
  // the folder goes.
  testing_support::ScopedEnv env("VANTORY_PANIC_DIR", reports.path().string());
  auto dir = reports.path();
  EXPECT_TRUE(run(cmd_check_and_clear_panic_report, app).value.is_null());
  // The byte 0xff never occurs in valid UTF-8, so the report cannot be answered as text. The
  // temporary stream closes at the end of the statement, which puts the bytes on disk before the
  // command looks.
  std::ofstream(dir / kPanicReportFileName) << "not \xff utf-8";
  EXPECT_TRUE(run(cmd_check_and_clear_panic_report, app).value.is_null());
  EXPECT_FALSE(std::filesystem::exists(dir / kPanicReportFileName)) << "dropped all the same";
}

TEST_F(ShellCommands, WindowHandlers) {
  FakeApp app;
  WindowEvent close{WindowEvent::Kind::CloseRequested};
  // The handler answers through the event itself: prevent_close set to true keeps the window
  // alive, hidden.
  on_main_window_event(app.main(), close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_EQ(app.ops(), "main.hide");

  // Once an exit is requested the same close event must go through, or the app could not end.
  EXIT_REQUESTED.store(true);
  WindowEvent final_close{WindowEvent::Kind::CloseRequested};
  on_main_window_event(app.main(), final_close);
  EXPECT_FALSE(final_close.prevent_close);

  // Removes the earlier "main.hide", so the empty log expected below means that the tray handler
  // did nothing.
  app.log.clear();
  WindowEvent gained{WindowEvent::Kind::FocusChanged, true};
  WindowEvent lost{WindowEvent::Kind::FocusChanged, false};
  WindowEvent tray_close{WindowEvent::Kind::CloseRequested};
  on_tray_window_event(app.tray(), gained);
  on_tray_window_event(app.tray(), tray_close);
  EXPECT_EQ(app.ops(), "");
  EXPECT_FALSE(tray_close.prevent_close);
  on_tray_window_event(app.tray(), lost);
  EXPECT_EQ(app.ops(), "tray.hide");
}

TEST_F(ShellCommands, LaunchArgumentsAndSecondInstance) {
  // The match is exact but free in position: "-m" counts after "--foo", while another case, an
  // "=true" suffix or a leading space does not.
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  } cases[] = {
      {{}, false},
      {{"--minimized"}, true},
      {{"--hidden"}, true},
      {{"--foo", "-m"}, true},
      {{"--Minimized"}, false},
      {{"--minimized=true"}, false},
      {{"-M"}, false},
      {{" -m"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wants_hidden_start(c.args), c.hidden) << ::testing::PrintToString(c.args);
    FakeApp app;
    on_second_instance(app, c.args, "/tmp");
    // A second launch that asks for a hidden start leaves the running window as it is; others
    // bring it to the front.
    EXPECT_EQ(app.ops(), c.hidden ? "" : "main.unminimize,main.show,main.focus");
  }
}

TEST_F(ShellCommands, SetupShowsMainAttachesHandlersAndBuildsTheIcon) {
  for (bool hidden : {false, true}) {
    FakeApp app;
    app.args = {"/opt/vantory/vantory"};
    if (hidden) app.args.push_back("--minimized");
    testing_support::TempDir cache;
    ::testing::internal::CaptureStderr();
    auto done = setup_app(app, cache.path().string(), TestMode{});
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done) << done.error();
    EXPECT_EQ(app.ops(), hidden ? "main.hide" : "main.show,main.focus");
    EXPECT_EQ(app.handlers.size(), 2u);
    ASSERT_EQ(app.tray_icons.size(), 1u);
    const auto& icon = app.tray_icons[0];
    EXPECT_EQ(icon.id, "main");
    EXPECT_EQ(icon.tooltip, "Vantory");
    EXPECT_EQ(icon.width, 32);
    std::string menu;
    // Separators have an empty id and text, so they show up as "=;" in the joined string.
    for (const auto& item : icon.menu) menu += item.id + "=" + item.text + ";";
    EXPECT_EQ(menu,
              "tray_show_main=Open Vantory Drive;tray_sync_now=Sync Now;=;"
              "tray_preferences=Preferences...;tray_check_updates=Check for Updates...;=;"
              "tray_quit=Quit Vantory;");
  }
}

// The start-up flags see every argument, the program path first among them.
TEST_F(ShellCommands, ProgramPathAndCommandLineAnswers) {
  auto own = process_arguments();
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own[0].find("vantory_core_tests"), std::string::npos) << own[0];

  FakeApp app;
  app.args = {"-m"};  // started under the name "-m", without arguments
  testing_support::TempDir cache;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(setup_app(app, cache.path().string(), TestMode{}));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(app.ops(), "main.hide");

  // Here the first argument is skipped as the program path: {"--version"} alone gets no answer,
  // while the start-up flags above do count a first "-m".
  struct Case {
    std::vector<std::string> args;
    std::string starts;  // "" for no answer
  } cases[] = {
      {{"vantory", "--version"}, std::string("Vantory ") + build_settings::kVersion + "\n"},
      {{"vantory", "-m", "--help"}, "Usage: vantory [-m | --hidden | --minimized]\n"},
      {{"vantory", "--help", "--version"}, "Usage: "},
      {{"--version"}, ""},
      {{"vantory", "--Version", "-help", "--help=1"}, ""},
      {{"vantory", "--minimized"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto answer = command_line_answer(c.args);
    // Must be checked before the prefix test, because an empty prefix matches every answer.
    if (c.starts.empty()) {
      EXPECT_FALSE(answer) << ::testing::PrintToString(c.args);
    } else {
      ASSERT_TRUE(answer) << ::testing::PrintToString(c.args);
      // With position 0, rfind compares at the start only, which makes this a "starts with" test.
      EXPECT_EQ(answer->rfind(c.starts, 0), 0u) << *answer;
    }
  }
  // The help names the service it talks to and how another one is chosen.
  auto help = command_line_answer({"vantory", "--help"}).value_or("");
  EXPECT_NE(help.find(std::string("service at ") + build_settings::kServiceUrl + ".\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("VANTORY_SERVICE_URL points it at another"), std::string::npos) << help;
}

}  // namespace
}  // namespace vantory
