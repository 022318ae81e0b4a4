/*
 * Runs the clipboard watcher on one detached thread per process. start_clipboard_monitor records
 * the thread's id under a mutex, so later calls return at once. The thread gets the system
 * clipboard, builds the monitor state with new_clipboard_monitor and hands it to
 * run_clipboard_listener, which blocks for as long as the listener listens. Failures on that
 * thread end in one line on standard error, not in a returned status.
 */
#include "clipboard/clipboard_monitor.h"

#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "clipboard/change_handler.h"
#include "clipboard/link_preview_pool.h"
#include "common/log.h"

namespace tandrell {
namespace {

// Filled once by the first successful start and never emptied, so the
// watcher is started at most once per process.
std::mutex g_monitor_mutex;
std::optional<std::thread::id> g_monitor_handle;

// Catches everything so that no exception leaves the detached thread, where it would terminate the
// process.
void run_monitor_thread(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<Database> db,
                        std::shared_ptr<og::LinkPreviewPool> previews) {
  try {
    auto board = platform::system_clipboard();
    if (!board) {
      log_err("Clipboard monitor stopped with error: no clipboard on this platform");
      return;
    }
    auto monitor = new_clipboard_monitor(std::move(app), std::move(db), std::move(previews));
    if (!monitor) {
      log_err("Failed to initialize file storage: " + monitor.error());
      return;
    }
    auto listener = board->make_listener();
    if (auto st = run_clipboard_listener(*monitor, *listener); !st) {
      log_err("Clipboard monitor stopped with error: " + st.error());
    }
  } catch (const std::exception& e) {
    log_err(std::string("Clipboard monitor stopped with error: ") + e.what());
  } catch (...) {
    log_err("Clipboard monitor stopped with error: unknown failure");
  }
}

}  // namespace

Status start_clipboard_monitor(std::shared_ptr<platform::AppHandle> app,
                               std::shared_ptr<Database> db,
                               std::shared_ptr<og::LinkPreviewPool> previews) {
  // The lock makes two concurrent first calls start only one thread between them.
  std::lock_guard lock(g_monitor_mutex);
  if (g_monitor_handle) return ok_status();
  try {
    // When creating the thread throws, the id stays empty, so a later call may try again.
    std::thread watcher(run_monitor_thread, std::move(app), std::move(db), std::move(previews));
    g_monitor_handle = watcher.get_id();
    // Never joined: the watcher runs until the process ends.
    watcher.detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("Failed to start the watcher thread: ") + e.what());
  }
  return ok_status();
}

Result<ClipboardMonitor> new_clipboard_monitor(std::shared_ptr<platform::AppHandle> app,
                                               std::shared_ptr<Database> db,
                                               std::shared_ptr<og::LinkPreviewPool> previews) {
  auto storage = new_file_storage();
  if (!storage) return make_error(storage.error());
  // The pool shares the application's event sink and keeps the application alive with it.
  std::shared_ptr<platform::EventSink> events(app, app ? &app->events() : nullptr);
  if (!previews && events) previews = std::make_shared<og::LinkPreviewPool>(db, events);
  // Aggregate order: app, storage, db, then an empty start_link_preview filled below. backlog
  // keeps its default, a fresh CaptureBacklog.
  ClipboardMonitor monitor{std::move(app), std::move(*storage), std::move(db), {}};
  // Captures the pool's shared pointer, so the pool lives at least as long as this callback.
  monitor.start_link_preview = [previews](std::string id, std::string url) {
    if (previews) previews->submit(std::move(id), std::move(url));
  };
  return monitor;
}

Status run_clipboard_listener(ClipboardMonitor& monitor, platform::ClipboardListener& listener) {
  // The first callback runs once per change. The second logs the errors the listener reports.
  return listener.listen(
      [&monitor](platform::ClipboardChange change) {
        // One broken change must not end the watcher.
        try {
          handle_clipboard_change(monitor, change);
        } catch (const std::exception& e) {
          log_err(std::string("Clipboard monitor error: ") + e.what());
        } catch (...) {
          log_err("Clipboard monitor error: unknown failure in the change handler");
        }
      },
      [](const std::string& error) { log_err("Clipboard monitor error: " + error); });
}

}  // namespace tandrell
