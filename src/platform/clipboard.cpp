/*
 * Holds the process-wide clipboard behind one mutex; a reader gets its own shared_ptr copy, so a
 * later replacement does not free a clipboard still in use.
 */
#include "platform/clipboard.h"

#include <mutex>

namespace tandrell::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<Clipboard> g_clipboard;

}  // namespace

std::shared_ptr<Clipboard> system_clipboard() {
  std::lock_guard lock(g_mutex);
  return g_clipboard;
}

void set_system_clipboard(std::shared_ptr<Clipboard> clipboard) {
  std::lock_guard lock(g_mutex);
  g_clipboard = std::move(clipboard);
}

}  // namespace tandrell::platform
