#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "clipboard/detect/content_detector.h"
#include "clipboard/images/file_storage.h"
#include "clipboard/rtf/rtf_markdown.h"
#include "commands/clipboard_commands.h"
#include "commands/sync_commands.h"
#include "common/base64.h"
#include "common/log.h"

namespace tandrell::commands {
namespace {

bool is_file_kind(const ClipboardItem& item) {
  return item.content_type == ContentType::Files || item.content_type == ContentType::Audio ||
         item.content_type == ContentType::Documents;
}

bool is_color(const ClipboardItem& item) {
  return item.content_subtype && item.content_subtype->starts_with("color:");
}

// The markdown form of the item's RTF, or nothing after one line naming the
// step that failed.
std::optional<std::string> markdown_of(const std::string& rtf_base64, std::string_view tag) {
  auto bytes = base64_decode_strict(rtf_base64);
  if (!bytes) {
    log_errf("[{}] base64 decode failed: {}", tag, bytes.error());
    return std::nullopt;
  }
  auto markdown = rtf_to_markdown(*bytes);
  if (!markdown) {
    log_errf("[{}] RTF conversion failed: {}", tag, markdown.error());
    return std::nullopt;
  }
  return std::move(*markdown);
}

// A pulled item may name a pinboard this device does not hold yet (a pull
// may bring the pinboard after the item); the foreign key would refuse the
// whole row and the item would be lost here. The item keeps the pinboard it
// has here instead (the history for a new one) and when that was set: the
// record's change time would claim a move this device never made, and the
// item's next push would take it off the pinboard on every device.
Status keep_pinboard_known(Database& db, ClipboardItem& item, std::string_view tag) {
  if (!item.pinboard_id) return ok_status();
  auto board = get_pinboard(db, *item.pinboard_id);
  if (!board) return board.take_error();
  if (board->has_value()) return ok_status();
  log_errf("[{}] pinboard {} is unknown here; item {} stays where it is", tag, *item.pinboard_id,
           item.id);
  auto held = get_clipboard_item(db, item.id);
  if (!held) return held.take_error();
  item.pinboard_id = *held ? (*held)->pinboard_id : std::nullopt;
  item.pinboard_changed_at = *held ? (*held)->pinboard_changed_at : std::nullopt;
  return ok_status();
}

// A synced file list holds bare names (files of another device, which never
// leave it) or this device's own copy in the images folder. Any other path
// would be this device's file picked by a peer, and a drag or a reveal of the
// card would hand it out; such an item is refused whole. With `held`, the
// list its file row already holds (a file copied here names its own path)
// picks nothing new; a text row's text never counts as one.
Status check_file_list(const ClipboardItem& item, Database* held = nullptr) {
  if (!is_file_kind(item) || !item.content_text || item.content_text->empty()) return ok_status();
  if (held) {
    auto row = get_clipboard_item(*held, item.id);
    if (!row) return row.take_error();
    if (*row && is_file_kind(**row) && (*row)->content_text == item.content_text) return ok_status();
  }
  const auto refused = [] {
    return make_error("Synced file list names a path outside this device's stored files");
  };
  const Json list = Json::parse(*item.content_text, nullptr, false);
  if (!list.is_array()) return refused();
  std::optional<std::filesystem::path> images;
  for (const auto& entry : list) {
    if (!entry.is_string()) return refused();
    const std::string& text = entry.get_ref<const std::string&>();
    if (text.find_first_of("/\\") == std::string::npos) continue;
    if (!images) {
      auto dir = get_images_dir();
      if (!dir) return dir.take_error();
      images = dir->lexically_normal();
    }
    const std::filesystem::path path = std::filesystem::path(text).lexically_normal();
    if (path.parent_path() != *images || !path.has_filename() || path.filename() == "..") {
      return refused();
    }
  }
  return ok_status();
}

// The markdown form the row holds after an update that made none from RTF,
// so the page shows what a reload would.
Result<std::optional<std::string>> stored_markdown(Database& db, const std::string& id) {
  auto row = get_clipboard_item(db, id);
  if (!row) return row.take_error();
  if (!row->has_value()) return std::optional<std::string>();
  return std::move((*row)->markdown_cache);
}

}  // namespace

Result<std::optional<std::string>> insert_synced_item(Database& db, ClipboardItem item) {
  if (auto st = check_file_list(item); !st) return st.take_error();
  // Detection and the markdown form run before any lock is taken.
  detect_and_highlight(item);
  if (is_color(item)) {
    item.rtf_data.reset();
    item.markdown_cache.reset();
  }
  if (item.rtf_data) item.markdown_cache = markdown_of(*item.rtf_data, "insert_synced_item");
  if (auto st = keep_pinboard_known(db, item, "insert_synced_item"); !st) return st.take_error();
  if (auto st = db.insert_synced_item_row(item); !st) return st.take_error();
  return std::move(item.markdown_cache);
}

Result<std::optional<std::string>> update_synced_item(Database& db, ClipboardItem item) {
  if (auto st = check_file_list(item, &db); !st) return st.take_error();
  if (is_color(item)) {
    item.rtf_data.reset();
    item.markdown_cache.reset();
  }
  if (auto st = keep_pinboard_known(db, item, "update_synced_item"); !st) return st.take_error();
  // The newest copy decides an item's place in the history: a record that
  // carries an older creation time (a device changed its older copy before
  // it heard of a later one) does not move it down here, and the account
  // learns the later time. Records carry whole seconds.
  bool kept_newer_copy = false;
  {
    auto held = get_clipboard_item(db, item.id);
    if (!held) return held.take_error();
    if (*held) {
      using std::chrono::floor;
      using std::chrono::seconds;
      const auto mine = floor<seconds>((*held)->created_at);
      const auto theirs = floor<seconds>(item.created_at);
      if (mine >= theirs) {
        kept_newer_copy = mine > theirs;
        item.created_at = (*held)->created_at;
      }
    }
  }
  if (auto st = db.update_synced_item_row(item); !st) return st.take_error();
  if (kept_newer_copy) {
    if (auto st = db.mark_item_pending(item.id); !st) return st.take_error();
  }
  if (!item.rtf_data) return stored_markdown(db, item.id);
  auto markdown = markdown_of(*item.rtf_data, "update_synced_item");
  if (!markdown) return stored_markdown(db, item.id);
  if (auto st = db.update_markdown_cache(item.id, *markdown); !st) return st.take_error();
  return markdown;
}

Status delete_synced_item(Database& db, const std::string& id) {
  auto path = db.delete_synced_item_row(id);
  if (!path) return path.take_error();
  if (!path->has_value()) return ok_status();
  // The path may have come from another device: only a file of our own
  // images folder is ever removed.
  auto dir = get_images_dir();
  if (!dir || !lies_inside(**path, *dir)) {
    log_errf("[Sync] Kept {}: it is not in the images folder", **path);
    return ok_status();
  }
  std::error_code ec;
  std::filesystem::remove(**path, ec);
  return ok_status();
}

Status detect_content_for_item(Database& db, const std::string& id) {
  auto found = get_clipboard_item(db, id);
  if (!found) return found.take_error();
  if (!found->has_value()) return make_error("Item not found");
  ClipboardItem& item = **found;
  detect_and_highlight(item);
  return db.update_content_detection(item.id, item.content_subtype, item.highlighted_html);
}

}  // namespace tandrell::commands
