// The session hand-over of other platforms' builds. Here the app-group
// commands only set or clear the signed-in flag, and the file-provider
// commands do nothing; all four still run a job on the blocking pool.
#pragma once

#include "lib/core/blocking_command.h"

namespace vantory {

// Both decode and drop the session token and address: they are never kept.
Expected<BlockingJob> plan_sync_app_group_auth(CommandCall& call);
Expected<BlockingJob> plan_clear_app_group_auth(CommandCall& call);
Expected<BlockingJob> plan_register_macos_file_provider(CommandCall& call);
Expected<BlockingJob> plan_unregister_macos_file_provider(CommandCall& call);

}  // namespace vantory
