// Launch on startup: the native commands and the shell service share one entry.
#pragma once

#include "lib/core/dispatcher.h"

namespace vantory {

// Enables (with "--minimized" when asked) or disables the entry; whether it is
// enabled afterwards, or an error text.
Expected<bool> update_autostart(bool enable, bool start_minimized);
Expected<bool> is_autostart_enabled();

Reply cmd_update_autostart(CommandCall& call);
Reply cmd_is_autostart_enabled(CommandCall& call);

}  // namespace vantory
