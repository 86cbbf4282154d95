/*
 * Keeps a process-wide count of association changes in an atomic, so threads may share it.
 */
#include "os/shell_notify.h"

#include <atomic>

namespace vantory::os {

namespace {
std::atomic<uint64_t> calls{0};
}  // namespace

void notify_associations_changed() {
  calls.fetch_add(1);
}

uint64_t associations_changed_count() {
  return calls.load();
}

}  // namespace vantory::os
