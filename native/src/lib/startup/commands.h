// The command table: each command's name and how it runs.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/dispatcher.h"

namespace vantory {

struct CommandSpec {
  std::string_view name;
  // Decodes the arguments, runs the body and replies (inline or from a task).
  void (*run)(CommandCall call);
};

std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Handles the call when the name is one of the commands: answers true and
// replies (now or later from a worker). False: unknown name, nothing replied.
bool invoke_handler(CommandCall call);

// The command names, in table order (for the driver and tests).
std::vector<std::string> command_names();

}  // namespace vantory
