/*
 * Turns the id of a clicked menu item into an effect on the app. The quit items request an exit
 * and the two web items emit an address. The other ids are looked up in a table that gives a step
 * for the main window and the event to emit. A "tray_" id has a row of its own with the same step
 * and event as its plain counterpart. An id found nowhere is ignored.
 */
#include "lib/handlers/menu.h"

#include <string_view>

namespace vantory {

namespace {

using json = nlohmann::ordered_json;

// What is done to the main window before the event goes out: BringForward also unminimizes it,
// Show does not, and None leaves it as it is.
enum class Step { None, BringForward, Show };

struct MenuAction {
  std::string_view id;
  Step step;
  std::string_view event;
  std::string_view payload;  // empty: no payload
};

// Every menu id the handler knows; "quit" and "tray_quit" are handled apart.
constexpr MenuAction kActions[] = {
    {"sync_now", Step::None, "menu-sync-now", ""},
    {"tray_sync_now", Step::None, "menu-sync-now", ""},
    {"show_main", Step::BringForward, "menu-open-drive", ""},
    {"tray_show_main", Step::BringForward, "menu-open-drive", ""},
    {"preferences", Step::BringForward, "menu-open-settings", ""},
    {"tray_preferences", Step::BringForward, "menu-open-settings", ""},
    {"check_updates", Step::BringForward, "check-for-updates", ""},
    {"check_updates_help", Step::BringForward, "check-for-updates", ""},
    {"tray_check_updates", Step::BringForward, "check-for-updates", ""},
    {"new_folder", Step::Show, "menu-new-folder", ""},
    {"tray_new_folder", Step::Show, "menu-new-folder", ""},
    {"upload_files", Step::Show, "menu-upload-files", ""},
    {"tray_upload_files", Step::Show, "menu-upload-files", ""},
    {"upload_folder", Step::Show, "menu-upload-folder", ""},
    {"open_grabber", Step::Show, "menu-open-grabber", ""},
    {"tray_open_grabber", Step::Show, "menu-open-grabber", ""},
    {"open_transfers", Step::Show, "menu-open-transfers", ""},
    {"tray_open_transfers", Step::Show, "menu-open-transfers", ""},
    {"open_sync_settings", Step::Show, "menu-open-sync-settings", ""},
    {"tray_open_sync_settings", Step::Show, "menu-open-sync-settings", ""},
    {"open_storage_analyzer", Step::Show, "menu-open-storage-analyzer", ""},
    {"tray_open_storage_analyzer", Step::Show, "menu-open-storage-analyzer", ""},
    {"view_grid", Step::None, "menu-view-mode", "grid"},
    {"view_list", Step::None, "menu-view-mode", "list"},
    {"sort_name", Step::None, "menu-sort-by", "name"},
    {"sort_date", Step::None, "menu-sort-by", "date"},
    {"sort_size", Step::None, "menu-sort-by", "size"},
    {"sort_type", Step::None, "menu-sort-by", "type"},
    {"batch_rename", Step::None, "menu-batch-rename", ""},
    {"delete_selected", Step::None, "menu-delete-selected", ""},
    {"refresh_drive", Step::None, "menu-refresh-drive", ""},
};

// Does nothing without a main window, and failures are dropped, so the caller emits its event in
// either case.
void show_main(AppHandle& app) {
  if (WindowOps* w = app.window("main")) {
    (void)w->show();
    (void)w->set_focus();
  }
}

}  // namespace

void bring_main_forward(AppHandle& app) {
  if (WindowOps* w = app.window("main")) {
    (void)w->unminimize();
    (void)w->show();
    (void)w->set_focus();
  }
}

void handle_menu_event(AppHandle& app, const std::string& id) {
  if (id == "quit" || id == "tray_quit") {
    app.request_exit(0);
    return;
  }
  if (id == "open_support" || id == "open_web_dashboard") {
    std::string url =
        std::string(kMakerSiteUrl) + (id == "open_support" ? "/support" : "/dashboard");
    app.events().emit("menu-open-url", url);
    return;
  }
  // Ids must be unique in the table, as the first match ends the search.
  for (const auto& a : kActions) {
    if (a.id != id) continue;
    // The window step comes first, so the window has already been asked to show when the event is
    // emitted.
    if (a.step == Step::BringForward) bring_main_forward(app);
    if (a.step == Step::Show) show_main(app);
    // An empty payload is sent as JSON null: "view_grid" sends "grid", "sync_now" sends null.
    app.events().emit(std::string(a.event),
                      a.payload.empty() ? json(nullptr) : json(std::string(a.payload)));
    return;
  }
}

}  // namespace vantory
