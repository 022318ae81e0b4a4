// The heart of the capture path: one clipboard change becomes one enriched
// history item (text, rich text, picture or file list), stored in place of
// older unpinned copies of the same content and announced to the web UI with
// "clipboard-changed". Nothing here reports an error to anyone: a failing
// step writes one line to standard error and the change is dropped or
// stored without that step's contribution. A PNG stored as copied is
// announced before its thumbnail exists; the thumbnail follows on the row and
// in "clipboard-item-thumbnail-updated".
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <string>

#include "clipboard/capture/clipboard_io.h"
#include "clipboard/capture/clipboard_monitor.h"
#include "clipboard/capture/source_app.h"
#include "database/records.h"

namespace tandrell {

inline constexpr const char* kClipboardChangedEvent = "clipboard-changed";
// File thumbnails above this many bytes are not kept on the item.
inline constexpr std::size_t kMaxFileThumbnailBytes = 307200;

// Runs one change to its end on the calling thread: read_clipboard_change,
// then store_clipboard_change.
void handle_clipboard_change(ClipboardMonitor& monitor, platform::ClipboardChange change);

// One change as the watcher read it. For content whose source is asked of the
// owner (text, rich text, pictures) `owner` is that owner's program, or
// `owner_lookup` brings it: the lookup of the change's own owner runs beside
// the reads, so the watcher reads the next copy instead of waiting for it,
// and by the time the change is stored another program may own the
// clipboard.
struct ReadChange {
  ClipboardContent content;
  std::optional<SourceApp> owner;
  std::shared_future<SourceApp> owner_lookup;
  // What the change holds in memory, roughly: the bytes of its texts and data.
  std::size_t bytes = 0;
};

// The reading half, on the watcher thread: nothing for our own write and for
// a clipboard that holds nothing to capture. `owner_lookup`, when valid,
// brings the source of the change's owner; without it the owner is asked
// after the reads.
std::optional<ReadChange> read_clipboard_change(platform::ClipboardChange change,
                                                std::shared_future<SourceApp> owner_lookup = {});
// The storing half: enrichment, the database and the event. Changes are
// stored one at a time, in the order they were read.
void store_clipboard_change(ClipboardMonitor& monitor, ReadChange change);

// Stores the item in place of the unpinned items with the same content_text
// (one transaction) and emits "clipboard-changed" with the id of the one it
// replaced. A failing removal is logged under `branch` and the item is
// stored all the same. False when the item could not be stored (then nothing
// is emitted).
bool save_and_emit(platform::AppHandle* app, Database& db, const ClipboardItem& item,
                   const char* branch = "save_and_emit");

// The picture fallback: stores the PNG bytes as read when decoding or
// encoding them failed.
// `owner` is the source read with the change; without it the clipboard's
// present owner is asked.
void save_raw_png_and_emit(ClipboardMonitor& monitor, const std::string& file_id,
                           std::span<const std::uint8_t> png,
                           const std::optional<std::string>& decode_error,
                           const std::optional<SourceApp>& owner = std::nullopt);

}  // namespace tandrell
