/*
 * Defines the two shared atomic flags, both false at start-up.
 */
#include "lib/core/flags.h"

namespace vantory {

std::atomic<bool> EXIT_REQUESTED{false};
std::atomic<bool> IS_AUTHENTICATED{false};

}  // namespace vantory
