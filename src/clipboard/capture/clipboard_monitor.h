// The clipboard watcher: one thread per process that turns every change of
// the clipboard into one run of the change handler, for the whole life of the
// process. Set-up starts it once with start_clipboard_monitor.
#pragma once

#include <atomic>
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

// The state of one watcher, owned by its thread.
struct ClipboardMonitor {
  std::shared_ptr<platform::AppHandle> app;
  FileStorage storage;
  std::shared_ptr<Database> db;
  // Starts the preview of a link captured as plain text; returns at once.
  std::function<void(std::string id, std::string url)> start_link_preview;
};

// Starts the watcher thread on the process's system clipboard unless one was
// started before (then it does nothing and succeeds). Link previews go to
// `previews`, or to a pool of the watcher's own when none is given.
Status start_clipboard_monitor(std::shared_ptr<platform::AppHandle> app,
                               std::shared_ptr<Database> db,
                               std::shared_ptr<og::LinkPreviewPool> previews = nullptr);

// Finds (and creates) the images folder and sets up the link previews.
Result<ClipboardMonitor> new_clipboard_monitor(
    std::shared_ptr<platform::AppHandle> app, std::shared_ptr<Database> db,
    std::shared_ptr<og::LinkPreviewPool> previews = nullptr);

// Reads every change the listener reports on the calling thread and stores
// them in order on a capture thread of its own, until the listener stops
// (then the changes already read are stored before it returns); an error
// when it cannot listen.
Status run_clipboard_listener(ClipboardMonitor& monitor, platform::ClipboardListener& listener);

}  // namespace tandrell
