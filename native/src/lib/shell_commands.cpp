#include "lib/shell_commands.h"

#include "lib/panic.h"

namespace vantory {

Reply cmd_check_and_clear_panic_report(CommandCall&) {
  auto report = take_panic_report();
  return Reply::ok(report ? json(*report) : json(nullptr));
}

}  // namespace vantory
