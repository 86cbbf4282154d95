/*
 * Reads the process's own command line from Linux's /proc and looks through it for the flags of a
 * hidden start.
 */
#include "lib/core/launch_args.h"

#include <algorithm>
#include <fstream>

namespace vantory {

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  // A file that cannot be opened leaves the list empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

bool wants_hidden_start(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "-m" || a == "--hidden" || a == "--minimized";
  });
}

}  // namespace vantory
