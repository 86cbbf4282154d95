#include "lib/startup/commands.h"

#include "lib/autostart/autostart_commands.h"
#include "lib/handlers/shell_commands.h"

#include "lib/core/blocking_command.h"
#include "lib/files/badge_commands.h"
#include "lib/files/file_commands.h"
#include "lib/session/app_group_commands.h"
#include "lib/session/auth_state_commands.h"
#include "lib/sync_root/sync_root_commands.h"
#include "oauth_loopback/loopback.h"
#include "tarvo_sidecar/commands.h"
#include "web_import_auth/capture.h"

namespace vantory {

namespace {

// Main-thread commands run to completion inside the dispatcher.
template <Reply (*Body)(CommandCall&)>
void main_thread(CommandCall call) {
  Reply r = Body(call);
  call.reply(std::move(r));
}

// Worker commands whose work is one job on the blocking pool: `Plan` decodes
// the arguments on the worker and hands over the job.
template <Expected<BlockingJob> (*Plan)(CommandCall&), JoinText Join>
void blocking(CommandCall call) {
  run_blocking(std::move(call), Plan, Join);
}

// Worker commands that speak to the local media daemon.
template <tarvo::DaemonBody Body>
void daemon(CommandCall call) {
  tarvo::run_daemon_command(std::move(call), Body);
}

const CommandSpec kCommands[] = {
    // Shell commands.
    {"open_devtools", main_thread<cmd_open_devtools>},
    {"prepare_for_exit", main_thread<cmd_prepare_for_exit>},
    {"show_main_window", main_thread<cmd_show_main_window>},
    {"hide_tray_window", main_thread<cmd_hide_tray_window>},
    {"toggle_main_window", main_thread<cmd_toggle_main_window>},
    {"check_and_clear_panic_report", main_thread<cmd_check_and_clear_panic_report>},
    {"update_autostart", main_thread<cmd_update_autostart>},
    {"is_autostart_enabled", main_thread<cmd_is_autostart_enabled>},
    // Sign-in listener, file services, badges, sync root, session, daemon.
    {"prepare_oauth_loopback", main_thread<oauth::cmd_prepare_oauth_loopback>},
    {"cancel_oauth_loopback", main_thread<oauth::cmd_cancel_oauth_loopback>},
    {"wait_for_oauth_callback", blocking<oauth::plan_wait_for_oauth_callback, JoinText::AsyncTask>},
    {"show_in_folder", main_thread<cmd_show_in_folder>},
    {"set_file_sync_badge", main_thread<cmd_set_file_sync_badge>},
    {"get_file_sync_badge", main_thread<cmd_get_file_sync_badge>},
    {"read_file_chunk", blocking<plan_read_file_chunk, JoinText::AsyncTask>},
    {"compute_file_checksum", blocking<plan_compute_file_checksum, JoinText::Checksum>},
    // Registrations and unregistrations keep their order of arrival.
    {"register_os_sync_root", run_register_os_sync_root},
    {"unregister_os_sync_root", run_unregister_os_sync_root},
    {"set_auth_state", main_thread<cmd_set_auth_state>},
    {"sync_app_group_auth", blocking<plan_sync_app_group_auth, JoinText::Reason>},
    {"clear_app_group_auth", blocking<plan_clear_app_group_auth, JoinText::Reason>},
    {"register_macos_file_provider", blocking<plan_register_macos_file_provider, JoinText::Reason>},
    {"unregister_macos_file_provider",
     blocking<plan_unregister_macos_file_provider, JoinText::Reason>},
    {"get_tarvo_status", daemon<tarvo::get_tarvo_status>},
    {"inspect_media_url", daemon<tarvo::inspect_media_url>},
    {"start_local_download", daemon<tarvo::start_local_download>},
    {"get_local_task_status", daemon<tarvo::get_local_task_status>},
    {"cancel_local_download", daemon<tarvo::cancel_local_download>},
    // Instagram sign-in capture.
    {"capture_instagram_cookies", web_auth::run_capture_instagram_cookies},
    {"cancel_instagram_login", web_auth::run_cancel_instagram_login},
};

}  // namespace

std::span<const CommandSpec> command_table() {
  return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool invoke_handler(CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  spec->run(std::move(call));
  return true;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& c : kCommands) names.emplace_back(c.name);
  return names;
}

}  // namespace vantory
