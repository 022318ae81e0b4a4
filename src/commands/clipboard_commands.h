// The history, statistics and pinboard commands of the strip: bodies over the
// one Database, and their registration in the command table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "database/database.h"
#include "database/json_forms.h"
#include "ipc/command_table.h"

namespace tandrell::commands {

// --- history items ----------------------------------------------------------
Result<std::optional<ClipboardItem>> get_clipboard_item(Database& db, const std::string& id);
Result<std::vector<ClipboardItem>> get_clipboard_history(Database& db,
                                                         std::optional<std::uint64_t> limit,
                                                         std::optional<std::uint64_t> offset);
// Matches `query` literally (a "%" or "_" in it is no wildcard) against the
// text and the title, ASCII letters in any case, newest first.
Result<std::vector<ClipboardItem>> search_clipboard(Database& db, const std::string& query,
                                                    std::optional<std::uint64_t> limit);
Result<bool> update_item_title(Database& db, const std::string& id, const std::string& title);
Result<bool> toggle_favorite(Database& db, const std::string& id);
Result<bool> delete_clipboard_item(Database& db, const std::string& id);
Result<std::int64_t> clear_clipboard_history(Database& db);
// The same clearing, answering which items went: sync deletes them from the
// account too, or a pull would bring them back.
Result<std::vector<std::string>> clear_clipboard_history_items(Database& db);
// The stored picture of an image item, base64; only files inside the images
// folder are read.
Result<std::string> get_image_data(Database& db, const std::string& id);

// --- statistics and wipe ----------------------------------------------------
struct PinboardCount {
  std::string id;
  std::string name;
  std::int64_t count = 0;
};
struct ClipboardStats {
  std::int64_t history = 0;
  std::int64_t local_clips = 0;
  std::vector<PinboardCount> pinboards;
  std::int64_t total = 0;
};
Json clipboard_stats_to_json(const ClipboardStats& stats);
Result<ClipboardStats> get_clipboard_stats(Database& db);
// Deletes every item and pinboard (one transaction) and empties the images folder.
Result<std::int64_t> wipe_all_data(Database& db);
// Deletes the items and pinboards named (one transaction) and the items' files
// in the images folder; whatever else the store holds stays.
Result<std::int64_t> wipe_listed_data(Database& db, const std::vector<std::string>& item_ids,
                                      const std::vector<std::string>& pinboard_ids);

// --- pinboards --------------------------------------------------------------
Result<std::optional<Pinboard>> get_pinboard(Database& db, const std::string& id);
// The new pinboard goes after the last one: its position is one more than the
// largest position (0 for the first).
Result<Pinboard> create_pinboard(Database& db, const std::string& name,
                                 const std::optional<std::string>& icon);
Result<bool> update_pinboard(Database& db, const std::string& id, const std::string& name,
                             const std::optional<std::string>& icon);
Result<bool> delete_pinboard(Database& db, const std::string& id);
Status reorder_pinboards(Database& db, const std::vector<std::string>& pinboard_ids);
Result<std::vector<ClipboardItem>> get_pinboard_items(Database& db, const std::string& pinboard_id,
                                                      std::optional<std::uint64_t> limit);

// Registers the commands above (and the three pinboard membership doors).
void register_clipboard_commands(ipc::CommandTable& table);

}  // namespace tandrell::commands

namespace tandrell::ipc {
template <>
struct ReplyJson<commands::ClipboardStats> {
  static Json encode(const commands::ClipboardStats& v) {
    return commands::clipboard_stats_to_json(v);
  }
};
}  // namespace tandrell::ipc
