// The core's side of sync: the records a pull brings (items and pinboards,
// with the detection and markdown form only the core computes), the files
// that travel with items, and link previews for items that arrived without
// one. Bodies over the one Database and the images folder, and their
// registration in the command table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "database/database.h"
#include "ipc/command_table.h"

namespace tandrell::commands {

// Longest stored name part, in characters, and the file system's limit on a
// whole file name, in bytes.
inline constexpr std::size_t kMaxSyncedNameChars = 200;
inline constexpr std::size_t kMaxFileNameBytes = 255;

// --- synced records ---------------------------------------------------------
// Both return the item's markdown form after processing, or nothing. An item
// whose pinboard is unknown here is kept in the history instead.
Result<std::optional<std::string>> insert_synced_item(Database& db, ClipboardItem item);
Result<std::optional<std::string>> update_synced_item(Database& db, ClipboardItem item);
// Deletes the row, and its stored file when that lies in the images folder.
Status delete_synced_item(Database& db, const std::string& id);
Status detect_content_for_item(Database& db, const std::string& id);

// --- files --------------------------------------------------------------------
// Control characters (C0, DEL, C1) and " * / : < > ? \ | become "_"; the
// result is cut to its first kMaxSyncedNameChars characters.
std::string sanitize_synced_file_name(std::string_view name);
// The file name save_synced_file writes, at most kMaxFileNameBytes bytes long
// (cut on a character boundary).
std::string synced_file_name(std::string_view id, std::string_view ext,
                             const std::optional<std::string>& name);

Result<std::uint64_t> get_file_size(const std::string& path);
// The bytes of a regular file.
Result<std::vector<std::uint8_t>> read_image_file(const std::string& path);
Result<std::string> save_synced_file(Database& db, const std::string& id,
                                     const std::vector<std::uint8_t>& data, const std::string& ext,
                                     const std::optional<std::string>& name);
Result<std::optional<std::pair<std::string, std::uint64_t>>> retry_store_file_for_item(
    Database& db, const std::string& item_id, const std::string& source_path);
// Base64 thumbnails; nothing on any failure.
std::optional<std::string> generate_thumbnail_for_file(const std::string& path);
std::optional<std::string> regenerate_image_thumbnail_png(const std::string& path);

// The record, file and link-thumbnail commands.
void register_sync_commands(ipc::CommandTable& table);

}  // namespace tandrell::commands
