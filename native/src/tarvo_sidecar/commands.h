// The commands that speak to the local media daemon over HTTP on 127.0.0.1.
#pragma once

#include <memory>
#include <string>

#include "lib/core/dispatcher.h"
#include "lib/core/expected.h"
#include "tarvo_sidecar/state.h"

namespace vantory::tarvo {

// A daemon command's body: the call and the registered state (null when none).
using DaemonBody = Reply (*)(CommandCall& call, const std::shared_ptr<TarvoState>& state);

// Looks the state up now (on the dispatching thread, where the application
// handle may be used) and runs `body` off the main thread, on the runtime's
// blocking pool, so a slow daemon never holds a worker.
void run_daemon_command(CommandCall call, DaemonBody body);

Reply get_tarvo_status(CommandCall& call, const std::shared_ptr<TarvoState>& state);
Reply inspect_media_url(CommandCall& call, const std::shared_ptr<TarvoState>& state);
Reply start_local_download(CommandCall& call, const std::shared_ptr<TarvoState>& state);
Reply get_local_task_status(CommandCall& call, const std::shared_ptr<TarvoState>& state);
Reply cancel_local_download(CommandCall& call, const std::shared_ptr<TarvoState>& state);

// "/api/tasks/" and the id as one percent-encoded path segment; the ids "",
// "." and ".." are refused, as they would name another path.
Expected<std::string> task_path(const std::string& task_id);

}  // namespace vantory::tarvo
