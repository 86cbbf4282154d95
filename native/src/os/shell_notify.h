// The shell's change notification (association changed). Nothing on this
// desktop listens for it: each call is only counted.
#pragma once

#include <cstdint>

namespace vantory::os {

void notify_associations_changed();
uint64_t associations_changed_count();

}  // namespace vantory::os
