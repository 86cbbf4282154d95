/*
 * Switches launch on startup on or off and reports the state read back from the system. The
 * command functions decode arguments and wrap the result of the plain functions, which first build
 * the entry through entry_for. Without an executable path, even a query or a disable therefore
 * ends in an error text.
 */
#include "lib/autostart/autostart_commands.h"

#include "os/autostart.h"
#include "os/process.h"

namespace vantory {

namespace {

constexpr const char* kEntryName = "Vantory";

Expected<os::AutostartEntry> entry_for(bool start_minimized) {
  auto path = os::running_executable_path();
  if (!path) return Err{path.error()};
  os::AutostartEntry entry{kEntryName, std::move(*path), {}};
  if (entry.path.empty()) return Err{"app_path shouldn't be None"};
  if (start_minimized) entry.args.push_back("--minimized");
  return entry;
}

Expected<bool> enabled(const os::AutostartEntry& entry) {
  return os::autostart_enabled(entry.name);
}

}  // namespace

Expected<bool> update_autostart(bool enable, bool start_minimized) {
  auto entry = entry_for(start_minimized);
  if (!entry) return Err{entry.error()};
  if (enable) {
    if (auto done = os::enable_autostart(*entry); !done) return Err{done.error()};
  } else {
    (void)os::disable_autostart(entry->name);  // a missing entry is no failure
  }
  // Asking again instead of returning `enable` means a disable that had no effect is answered with
  // true, not with an error.
  return enabled(*entry);
}

Expected<bool> is_autostart_enabled() {
  // The minimized flag is irrelevant here, since the query uses only the entry's name.
  auto entry = entry_for(false);
  if (!entry) return Err{entry.error()};
  return enabled(*entry);
}

Reply cmd_update_autostart(CommandCall& call) {
  auto enable = args::boolean(call, "enable");
  if (!enable) return Reply::err(enable.error());
  // Required even when disabling; if both arguments are bad, the error is about "enable".
  auto start_minimized = args::boolean(call, "startMinimized");
  if (!start_minimized) return Reply::err(start_minimized.error());
  auto r = update_autostart(*enable, *start_minimized);
  return r ? Reply::ok(*r) : Reply::err(r.error());
}

Reply cmd_is_autostart_enabled(CommandCall&) {
  auto r = is_autostart_enabled();
  return r ? Reply::ok(*r) : Reply::err(r.error());
}

}  // namespace vantory
