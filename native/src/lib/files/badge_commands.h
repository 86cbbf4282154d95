// Per-file sync badges, kept in the extended attribute user.vantory.status.
#pragma once

#include <string>

#include "lib/core/dispatcher.h"

namespace vantory {

// Records `status` for an existing path; "none" removes the badge. Every
// failure is ignored.
void set_file_sync_badge(const std::string& path, const std::string& status);

// The recorded badge without surrounding white space, or "none".
std::string get_file_sync_badge(const std::string& path);

Reply cmd_set_file_sync_badge(CommandCall& call);
Reply cmd_get_file_sync_badge(CommandCall& call);

}  // namespace vantory
