/*
 * Runs a command in two stages: a runtime task decodes the arguments into a job, then the blocking
 * pool executes it. The call is held by shared pointer because either stage may have to reply. A
 * panic or error while planning is answered at once and no job starts; otherwise the job's outcome
 * supplies the reply.
 */
#include "lib/core/blocking_command.h"

#include <memory>
#include <optional>

#include "lib/core/runtime.h"

namespace vantory {

std::string join_failure_text(JoinText kind, const std::string& reason) {
  switch (kind) {
    case JoinText::AsyncTask:
      return "Async task failed: " + reason;
    case JoinText::Checksum:
      return "Async checksum task failed: " + reason;
    case JoinText::Reason:
      break;
  }
  return reason;
}

void run_blocking(CommandCall call, PlanFn plan, JoinText join) {
  auto shared = std::make_shared<CommandCall>(std::move(call));
  auto shared_plan = std::make_shared<PlanFn>(std::move(plan));
  Runtime& rt = Runtime::instance();
  rt.spawn([shared, shared_plan, join, &rt]() mutable {
    // Every call is answered, also when decoding panics.
    std::optional<Expected<BlockingJob>> planned;
    try {
      planned.emplace((*shared_plan)(*shared));
    } catch (...) {
      PanicInfo info = panic_info_from(std::current_exception(), {"<task>", 0, 0});
      panic_hook(info);
      shared->reply(Reply::err(info.payload.value_or(kUnknownPayload)));
      return;
    }
    // Drops this task's hold on the plan and its captures before the job is queued; the lambda is
    // mutable for this reason.
    shared_plan.reset();
    Expected<BlockingJob>& job = *planned;
    if (!job) {
      shared->reply(Reply::err(job.error()));
      return;
    }
    rt.spawn_blocking<Reply>(std::move(*job), [shared, join](JobOutcome<Reply> outcome) {
      // Index 0 holds the job's own reply, which may itself be an error; the other alternative
      // means the job never delivered one.
      if (outcome.index() == 0) {
        shared->reply(std::move(std::get<0>(outcome)));
      } else {
        shared->reply(Reply::err(join_failure_text(join, std::get<1>(outcome).reason())));
      }
    });
  });
}

}  // namespace vantory
