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
    {"check_and_clear_panic_report", main_thread<cmd_check_and_clear_panic_report>},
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
  Runtime::instance().spawn([shared, body] { shared->reply(body(*shared)); });
}

}  // namespace vantory
