// The command table: each command's name and how it runs.
#pragma once

#include <span>
#include <string_view>

#include "lib/core/dispatcher.h"

namespace vantory {

struct CommandSpec {
  std::string_view name;
  // Decodes the arguments, runs the body and replies (inline or from a task).
  void (*run)(CommandCall call);
};

std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Runs `body` on the async runtime and replies with its outcome.
void run_on_worker(CommandCall call, Reply (*body)(CommandCall&));

}  // namespace vantory
