#include "lib/commands.h"

#include "lib/runtime.h"
#include "lib/shell_commands.h"

namespace vantory {

namespace {

// Main-thread commands run to completion inside the dispatcher.
template <Reply (*Body)(CommandCall&)>
void main_thread(CommandCall call) {
  Reply r = Body(call);
  call.reply(std::move(r));
}

const CommandSpec kCommands[] = {
    // Shell commands.
    {"open_devtools", main_thread<cmd_open_devtools>},
    {"set_auth_state", main_thread<cmd_set_auth_state>},
    {"prepare_for_exit", main_thread<cmd_prepare_for_exit>},
    {"show_main_window", main_thread<cmd_show_main_window>},
    {"hide_tray_window", main_thread<cmd_hide_tray_window>},
    {"toggle_main_window", main_thread<cmd_toggle_main_window>},
    {"check_and_clear_panic_report", main_thread<cmd_check_and_clear_panic_report>},
    // Sign-in listener, file services, badges, sync root, app group, daemon.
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

void run_on_worker(CommandCall call, Reply (*body)(CommandCall&)) {
  auto shared = std::make_shared<CommandCall>(std::move(call));
  Runtime::instance().spawn([shared, body] {
    // Every call is answered, also when its body panics.
    try {
      shared->reply(body(*shared));
    } catch (...) {
      PanicInfo info = panic_info_from(std::current_exception(), {"<task>", 0, 0});
      panic_hook(info);
      shared->reply(Reply::err(info.payload.value_or(kUnknownPayload)));
    }
  });
}

}  // namespace vantory
