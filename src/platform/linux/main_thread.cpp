#include "platform/linux/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace tandrell::platform::gtk {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
}

bool on_main_thread() {
  return g_main_thread.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> fn) {
  // An idle source on the default context always runs on the thread that
  // iterates it; g_main_context_invoke would run on the caller's thread when
  // nobody owns the context yet.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  free_posted);
}

}  // namespace tandrell::platform::gtk
