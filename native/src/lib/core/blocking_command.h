// Worker commands whose work runs as one job on the runtime's blocking pool.
#pragma once

#include <functional>

#include "lib/core/dispatcher.h"
#include "lib/core/expected.h"

namespace vantory {

// The blocking work of one call: it owns the decoded arguments.
using BlockingJob = std::function<Reply()>;

// Decodes the call's arguments (on the worker) into its job, or fails with the
// argument failure text.
using PlanFn = std::function<Expected<BlockingJob>(CommandCall&)>;

// How a job that panicked or was cancelled is reported.
enum class JoinText {
  AsyncTask,  // "Async task failed: " + reason
  Checksum,   // "Async checksum task failed: " + reason
  Reason,     // the reason alone
};

std::string join_failure_text(JoinText kind, const std::string& reason);

// Starts a task that plans the call, runs its job on the blocking pool, awaits
// it and replies: the job's reply, or the join failure text.
void run_blocking(CommandCall call, PlanFn plan, JoinText join);

}  // namespace vantory
