// Posting work to the event loop from any thread.
#pragma once

#include <functional>

namespace vantory::shell {

// Runs `fn` on the main thread, soon; safe from any thread.
void post_to_main(std::function<void()> fn);

}  // namespace vantory::shell
