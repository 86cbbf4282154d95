// The two process-wide one-byte flags the native side shares.
#pragma once

#include <atomic>

namespace vantory {

// Set once by prepare_for_exit; from then on closing `main` closes it.
extern std::atomic<bool> EXIT_REQUESTED;
// Whether a user is signed in; read by the notification-area icon's click handler.
extern std::atomic<bool> IS_AUTHENTICATED;

}  // namespace vantory
