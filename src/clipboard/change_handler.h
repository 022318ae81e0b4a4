// The heart of the capture path: one clipboard change becomes one enriched
// history item (text, rich text, picture or file list), stored in place of
// older unpinned copies of the same content and announced to the web UI with
// "clipboard-changed". Nothing here reports an error to anyone: a failing
// step writes one line to standard error and the change is dropped or
// stored without that step's contribution.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "clipboard/clipboard_monitor.h"
#include "database/records.h"

namespace tandrell {

inline constexpr const char* kClipboardChangedEvent = "clipboard-changed";
// File thumbnails above this many bytes are not kept on the item.
inline constexpr std::size_t kMaxFileThumbnailBytes = 307200;

// Runs one change to its end, on the watcher thread.
void handle_clipboard_change(ClipboardMonitor& monitor, platform::ClipboardChange change);

// Stores the item in place of the unpinned items with the same content_text
// (one transaction) and emits "clipboard-changed" with the id of the one it
// replaced. A failing removal is logged under `branch` and the item is
// stored all the same. False when the item could not be stored (then nothing
// is emitted).
bool save_and_emit(platform::AppHandle* app, Database& db, const ClipboardItem& item,
                   const char* branch = "save_and_emit");

// The picture fallback: stores the PNG bytes as read when decoding or
// encoding them failed.
void save_raw_png_and_emit(ClipboardMonitor& monitor, const std::string& file_id,
                           std::span<const std::uint8_t> png,
                           const std::optional<std::string>& decode_error);

}  // namespace tandrell
