// The shell's own commands.
#pragma once

#include "lib/core/dispatcher.h"

namespace vantory {

Reply cmd_show_main_window(CommandCall& call);
Reply cmd_hide_tray_window(CommandCall& call);
Reply cmd_toggle_main_window(CommandCall& call);
Reply cmd_prepare_for_exit(CommandCall& call);
Reply cmd_open_devtools(CommandCall& call);
// The text of the crash report left by an earlier panic, removed once read; null when none.
Reply cmd_check_and_clear_panic_report(CommandCall& call);

}  // namespace vantory
