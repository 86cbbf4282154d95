/*
 * Remembers which thread is the main one and hands work to it through GLib's default main context.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace vantory::shell {

namespace {

// Written once before any other thread starts, read-only afterwards.
std::thread::id main_thread_id;

}  // namespace

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return main_thread_id != std::thread::id() && std::this_thread::get_id() == main_thread_id;
}

// If the caller already owns the default context, `fn` runs before this returns.
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Runs once; GLib then calls the deleter below.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vantory::shell
