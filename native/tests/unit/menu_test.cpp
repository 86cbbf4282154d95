#include "lib/menu.h"

#include <gtest/gtest.h>

#include <map>

#include "tarvo_sidecar/state.h"

namespace vantory {
namespace {

class FakeWindow : public WindowOps {
 public:
  explicit FakeWindow(std::vector<std::string>& log) : log_(log) {}
  std::optional<std::string> show() override { return record("show"); }
  std::optional<std::string> hide() override { return record("hide"); }
  std::optional<std::string> set_focus() override { return record("focus"); }
  std::optional<std::string> unminimize() override { return record("unminimize"); }
  std::optional<std::string> close() override { return record("close"); }
  bool is_visible() override { return false; }
  std::optional<std::string> set_position(Position) override { return record("move"); }
  double scale_factor() override { return 1; }
  std::optional<MonitorInfo> current_monitor() override { return std::nullopt; }

 private:
  std::optional<std::string> record(const char* op) {
    log_.push_back(op);
    return std::string("fails");  // failures are ignored by the handler
  }
  std::vector<std::string>& log_;
};

class FakeApp : public AppHandle, public EventSink {
 public:
  WindowOps* window(const std::string& label) override {
    return label == "main" ? &main_ : nullptr;
  }
  EventSink& events() override { return *this; }
  void request_exit(int code) override { exits.push_back(code); }
  void request_restart() override {}
  const std::vector<std::string>& launch_args() const override { return args_; }
  std::shared_ptr<TarvoState> tarvo_state() override { return nullptr; }
  bool manage_tarvo_state(std::shared_ptr<TarvoState>) override { return false; }
  void emit(const std::string& e, const nlohmann::json& p) override {
    events_sent.push_back(e + (p.is_null() ? "" : " " + p.get<std::string>()));
  }
  void emit_to(const std::string&, const std::string&, const nlohmann::json&) override {}

  std::vector<std::string> window_ops;
  std::vector<std::string> events_sent;
  std::vector<int> exits;

 private:
  FakeWindow main_{window_ops};
  std::vector<std::string> args_;
};

TEST(MenuEvents, EveryIdRunsItsStepAndSendsOneEvent) {
  const std::string forward = "unminimize,show,focus";
  const std::string show = "show,focus";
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
      {"view_grid", "", "menu-view-mode grid"},
      {"view_list", "", "menu-view-mode list"},
      {"sort_name", "", "menu-sort-by name"},
      {"sort_date", "", "menu-sort-by date"},
      {"sort_size", "", "menu-sort-by size"},
      {"sort_type", "", "menu-sort-by type"},
      {"batch_rename", "", "menu-batch-rename"},
      {"delete_selected", "", "menu-delete-selected"},
      {"refresh_drive", "", "menu-refresh-drive"},
      {"open_support", "", "menu-open-url https://vantory.app/support"},
      {"open_web_dashboard", "", "menu-open-url https://vantory.app/dashboard"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    handle_menu_event(app, c.id);
    std::string ops;
    for (const auto& op : app.window_ops) ops += (ops.empty() ? "" : ",") + op;
    EXPECT_EQ(ops, c.ops) << c.id;
    EXPECT_EQ(app.events_sent, std::vector<std::string>{c.event}) << c.id;
    EXPECT_TRUE(app.exits.empty()) << c.id;
  }
}

TEST(MenuEvents, QuitAndUnknownIds) {
  for (const char* id : {"quit", "tray_quit"}) {
    FakeApp app;
    handle_menu_event(app, id);
    EXPECT_EQ(app.exits, std::vector<int>{0});
    EXPECT_TRUE(app.events_sent.empty() && app.window_ops.empty());
  }
  for (const char* id : {"", "TRAY_QUIT", "tray_sync_now ", "unknown"}) {
    FakeApp app;
    handle_menu_event(app, id);
    EXPECT_TRUE(app.exits.empty() && app.events_sent.empty() && app.window_ops.empty()) << id;
  }
}

}  // namespace
}  // namespace vantory
