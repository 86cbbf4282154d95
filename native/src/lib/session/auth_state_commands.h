// The signed-in flag as the pages report it.
#pragma once

#include "lib/core/dispatcher.h"

namespace vantory {

// Stores `authenticated`, hides the tray window on sign-out and emits
// "auth-state-changed" with the flag, every time it is called.
Reply cmd_set_auth_state(CommandCall& call);

}  // namespace vantory
