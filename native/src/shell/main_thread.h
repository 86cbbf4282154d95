// The main thread: the one that runs the event loop and touches GTK and WebKit.
#pragma once

#include <functional>

namespace vantory::shell {

// Records the calling thread as the main thread. Called once at start, before any other
// thread exists, so that every later thread sees it.
void mark_main_thread();

// True on the thread that mark_main_thread() recorded.
bool on_main_thread();

// Runs `fn` on the main thread, soon; safe from any thread.
void post_to_main(std::function<void()> fn);

}  // namespace vantory::shell
