// The clipboard watcher: one thread per process that turns every change of
// the clipboard into one run of the change handler, for the whole life of the
// process. Set-up starts it once with start_clipboard_monitor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "clipboard/images/file_storage.h"
#include "common/result.h"
#include "database/database.h"
#include "platform/app_handle.h"
#include "platform/clipboard.h"
#include "shell/process_flags.h"  // skip_next_change

namespace tandrell {

namespace og {
class LinkPreviewPool;
}  // namespace og

// The hash of the last picture the capture stored; never reset.
inline std::atomic<std::uint64_t> last_image_hash{0};

// How a stopping watcher treats the changes it has read but not stored yet:
// shared by the watcher's threads and the thread that stops it.
struct CaptureBacklog {
  // Stored until this time (steady clock, in its own units); 0: all of them.
  std::atomic<std::int64_t> store_until{0};
  std::atomic<std::size_t> waiting{0};  // read and not yet stored
  std::atomic<std::size_t> dropped{0};  // given up when the time ran out
};

// The state of one watcher, owned by its thread.
struct ClipboardMonitor {
  std::shared_ptr<platform::AppHandle> app;
  FileStorage storage;
  std::shared_ptr<Database> db;
  // Starts the preview of a link captured as plain text; returns at once.
  std::function<void(std::string id, std::string url)> start_link_preview;
  std::shared_ptr<CaptureBacklog> backlog = std::make_shared<CaptureBacklog>();
};

// Starts the watcher thread on the process's system clipboard unless one was
// started before (then it does nothing and succeeds). Link previews go to
// `previews`, or to a pool of the watcher's own when none is given.
Status start_clipboard_monitor(std::shared_ptr<platform::AppHandle> app,
                               std::shared_ptr<Database> db,
                               std::shared_ptr<og::LinkPreviewPool> previews = nullptr);

// Quitting: makes the watcher stop listening and store the changes it has
// read but not stored, for at most `limit`; what it could not store in that
// time is said in one line on standard error. Returns how many changes were
// left unstored; at once, with 0, when no watcher runs.
std::size_t stop_clipboard_monitor(std::chrono::milliseconds limit);

// How many changes the running watcher has read and not stored (or dropped)
// yet; 0 when none runs. Whoever played a copy can tell when it was handled.
std::size_t clipboard_changes_waiting();

// Finds (and creates) the images folder and sets up the link previews.
Result<ClipboardMonitor> new_clipboard_monitor(
    std::shared_ptr<platform::AppHandle> app, std::shared_ptr<Database> db,
    std::shared_ptr<og::LinkPreviewPool> previews = nullptr);

// Reads every change the listener reports on the calling thread and stores
// them in order on a capture thread of its own, until the listener stops
// (then the changes already read are stored before it returns, until the
// monitor's backlog time runs out); an error when it cannot listen.
Status run_clipboard_listener(ClipboardMonitor& monitor, platform::ClipboardListener& listener);

}  // namespace tandrell
