// The shell's own commands.
#pragma once

#include "lib/dispatcher.h"

namespace vantory {

// The text of the crash report left by an earlier panic, removed once read; null when none.
Reply cmd_check_and_clear_panic_report(CommandCall& call);

}  // namespace vantory
