// The life of the process from its entry to its end.
#pragma once

namespace vantory {

[[noreturn]] void run();

}  // namespace vantory
