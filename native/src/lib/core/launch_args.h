// The launch arguments of this process and what they ask for.
#pragma once

#include <string>
#include <vector>

namespace vantory {

// This process's arguments, the program path first.
std::vector<std::string> process_arguments();

// True when the arguments ask for a hidden start ("-m", "--hidden" or
// "--minimized", each compared whole and case-sensitively). Every argument
// counts, the program path included.
bool wants_hidden_start(const std::vector<std::string>& args);

}  // namespace vantory
