/*
 * Feeds menu ids to the event handler and compares everything a fake application recorded: window
 * operations, events sent and exit codes. A second group of tests covers the rule for event names.
 * Each id gets a fresh FakeApp, so the comparisons show the whole effect of that one id.
 */
#include "lib/handlers/menu.h"

#include <gtest/gtest.h>

#include <map>

#include "fake_app.h"

namespace vantory {
namespace {

using fakes::FakeApp;

TEST(MenuEvents, EveryIdRunsItsStepAndSendsOneEvent) {
  // Both strings are operation logs in call order. Ids that use `forward` also unminimize the main
  // window, and the order is part of the check: focus comes last, after the window is shown.
  const std::string forward = "main.unminimize,main.show,main.focus";
  const std::string show = "main.show,main.focus";
  struct Case {
    const char* id;
    std::string ops;
    const char* event;
  } cases[] = {
      {"tray_sync_now", "", "menu-sync-now"},
      {"sync_now", "", "menu-sync-now"},
      {"tray_show_main", forward, "menu-open-drive"},
      {"show_main", forward, "menu-open-drive"},
      {"tray_preferences", forward, "menu-open-settings"},
      {"preferences", forward, "menu-open-settings"},
      {"tray_check_updates", forward, "check-for-updates"},
      {"check_updates", forward, "check-for-updates"},
      {"check_updates_help", forward, "check-for-updates"},
      {"new_folder", show, "menu-new-folder"},
      {"tray_new_folder", show, "menu-new-folder"},
      {"upload_files", show, "menu-upload-files"},
      {"tray_upload_files", show, "menu-upload-files"},
      {"upload_folder", show, "menu-upload-folder"},
      {"open_grabber", show, "menu-open-grabber"},
      {"tray_open_grabber", show, "menu-open-grabber"},
      {"open_transfers", show, "menu-open-transfers"},
      {"tray_open_transfers", show, "menu-open-transfers"},
      {"open_sync_settings", show, "menu-open-sync-settings"},
      {"tray_open_sync_settings", show, "menu-open-sync-settings"},
      {"open_storage_analyzer", show, "menu-open-storage-analyzer"},
      {"tray_open_storage_analyzer", show, "menu-open-storage-analyzer"},
      {"view_grid", "", "menu-view-mode \"grid\""},
      {"view_list", "", "menu-view-mode \"list\""},
      {"sort_name", "", "menu-sort-by \"name\""},
      {"sort_date", "", "menu-sort-by \"date\""},
      {"sort_size", "", "menu-sort-by \"size\""},
      {"sort_type", "", "menu-sort-by \"type\""},
      {"batch_rename", "", "menu-batch-rename"},
      {"delete_selected", "", "menu-delete-selected"},
      {"refresh_drive", "", "menu-refresh-drive"},
      {"open_support", "", "menu-open-url \"https://vantory.app/support\""},
      {"open_web_dashboard", "", "menu-open-url \"https://vantory.app/dashboard\""},
  };
  for (const auto& c : cases) {
    FakeApp app;
    handle_menu_event(app, c.id);
    EXPECT_EQ(app.ops(), c.ops) << c.id;
    // Comparing with a one-element list fails on a missing event and on a duplicate alike. A
    // payload is part of the recorded text, as in menu-view-mode "grid".
    EXPECT_EQ(app.events_sent, std::vector<std::string>{c.event}) << c.id;
    EXPECT_TRUE(app.exits.empty()) << c.id;
  }
}

TEST(MenuEvents, QuitAndUnknownIds) {
  for (const char* id : {"quit", "tray_quit"}) {
    FakeApp app;
    handle_menu_event(app, id);
    EXPECT_EQ(app.exits, std::vector<int>{0});
    EXPECT_TRUE(app.events_sent.empty() && app.log.empty());
  }
  // Ids match exactly: another case or a trailing space makes an id unknown, and an unknown id has
  // no effect at all.
  for (const char* id : {"", "TRAY_QUIT", "tray_sync_now ", "unknown"}) {
    FakeApp app;
    handle_menu_event(app, id);
    EXPECT_TRUE(app.exits.empty() && app.events_sent.empty() && app.log.empty()) << id;
  }
}

}  // namespace
}  // namespace vantory

namespace vantory {
namespace {

TEST(EventNames, LettersDigitsAndFourMarks) {
  // The samples cover letters, digits and the four marks '-', ':', '/' and '_'.
  for (const char* ok :
       {"menu-sync-now", "auth-state-changed", "updater-download-3-1", "a:b/c_d"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  // A dot is not among the marks, an empty name is refused, and so are letters outside ASCII.
  for (const char* bad : {"", "with space", "dot.ted", "quote\"", "x;alert(1)", "ünï"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantory
