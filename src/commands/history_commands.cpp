/*
 * Clipboard-history commands over the shared Database: reading one item, a page of history or a
 * text search, editing an item's title or favourite flag, deleting items, and returning an item's
 * stored image as base64. Each database step runs inside db.with_lock, so a command holds the
 * connection for its whole query or transaction. Title and favourite edits mark the row pending
 * and stamp a change time. A deletion the user makes is written to the unsent-rows outbox inside
 * the same transaction as its DELETE. get_image_data reuses get_clipboard_item and then reads the
 * file from disk after that lock is released.
 */
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "clipboard/images/file_storage.h"
#include "clipboard/images/image_codec.h"
#include "commands/clipboard_commands.h"
#include "database/query_helpers.h"
#include "database/unsent_rows.h"

namespace tandrell::commands {
namespace {

// An absent value gives the fallback, and a present one is clamped to INT64_MAX. For example,
// 2^64-1 becomes 9223372036854775807 rather than turning into -1 through the cast.
std::int64_t as_limit(std::optional<std::uint64_t> v, std::int64_t fallback) {
  if (!v) return fallback;
  // SQLite reads a negative LIMIT as "no limit"; a huge one must not wrap.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(*v, std::numeric_limits<std::int64_t>::max()));
}

// Runs an item query with its three error prefixes.
Result<std::vector<ClipboardItem>> list_items(Database& db, const std::string& sql,
                                              const char* prepare_prefix,
                                              const char* collect_prefix,
                                              const std::function<void(sql::Statement&)>& bind) {
  return db.with_lock([&](sql::Connection& c) -> Result<std::vector<ClipboardItem>> {
    auto stmt = c.prepare(sql);
    if (!stmt) return make_error(prepare_prefix + stmt.error());
    // The caller's bind runs before any step, so every parameter is set before collect_items reads
    // rows. collect_items receives collect_prefix for its own failures.
    bind(*stmt);
    return collect_items(*stmt, collect_prefix);
  });
}

// A backslash escapes the LIKE wildcards so the user's text matches itself.
std::string like_literal(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    // Example: 50%_off becomes 50\%\_off. The backslash itself is doubled so a literal backslash
    // in the query is not read as an escape. The result only works with the ESCAPE '\\' clause
    // that search_clipboard adds.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Result<std::optional<ClipboardItem>> get_clipboard_item(Database& db, const std::string& id) {
  // get_image_data treats an empty optional from here as a missing item.
  return db.with_lock([&](sql::Connection& c) {
    return query_one_item(c, fmt::format("SELECT {} FROM clipboard_items WHERE id = ?1", kItemColumns),
                          id);
  });
}

Result<std::vector<ClipboardItem>> get_clipboard_history(Database& db,
                                                         std::optional<std::uint64_t> limit,
                                                         std::optional<std::uint64_t> offset) {
  // Only items on no pinboard count as history, newest first.
  return list_items(
      db,
      fmt::format("SELECT {} FROM clipboard_items WHERE pinboard_id IS NULL ORDER BY created_at "
                  "DESC LIMIT ?1 OFFSET ?2",
                  kItemColumns),
      "Failed to prepare query: ", "Failed to collect items: ", [&](sql::Statement& s) {
        // Defaults are 50 rows from offset 0 when the caller gives no values.
        s.bind(1, as_limit(limit, 50)).bind(2, as_limit(offset, 0));
      });
}

Result<std::vector<ClipboardItem>> search_clipboard(Database& db, const std::string& query,
                                                    std::optional<std::uint64_t> limit) {
  // The text is wrapped in % so it matches anywhere in content_text or title. An empty query gives
  // %%, which matches every non-null value.
  std::string pattern = "%" + like_literal(query) + "%";
  // Unlike get_clipboard_history, this query does not filter on pinboard_id, so pinned items match
  // too.
  return list_items(
      db,
      fmt::format("SELECT {} FROM clipboard_items WHERE content_text LIKE ?1 ESCAPE '\\' OR title "
                  "LIKE ?1 ESCAPE '\\' ORDER BY created_at DESC LIMIT ?2",
                  kItemColumns),
      "Failed to prepare search query: ", "Failed to collect search results: ",
      [&](sql::Statement& s) { s.bind(1, pattern).bind(2, as_limit(limit, 50)); });
}

Result<bool> update_item_title(Database& db, const std::string& id, const std::string& title) {
  return db.with_lock([&](sql::Connection& c) {
    // The stamp is the current millisecond clock, but at least one past the stored stamp. With
    // title_changed_at 1000 and a clock reading 900, the row gets 1001, so a later edit always
    // carries a larger stamp. detail::as_changed receives run_write's row count.
    return detail::as_changed(detail::run_write(
        c,
        "UPDATE clipboard_items SET title = ?1, sync_status = 'pending', "
        "title_changed_at = max(?3, coalesce(title_changed_at, 0) + 1) WHERE id = ?2",
        "Failed to update item title: ",
        [&](sql::Statement& s) { s.bind(1, title).bind(2, id).bind(3, now_unix_millis()); }));
  });
}

Result<bool> toggle_favorite(Database& db, const std::string& id) {
  return db.with_lock([&](sql::Connection& c) {
    // NOT flips the stored flag inside SQL, so no read is needed first. The stamp follows the same
    // max rule as the title, with ?2 as the clock.
    return detail::as_changed(detail::run_write(
        // A favourite travels like a title: pending until the service has it.
        c,
        "UPDATE clipboard_items SET is_favorite = NOT is_favorite, sync_status = 'pending', "
        "favorite_changed_at = max(?2, coalesce(favorite_changed_at, 0) + 1) WHERE id = ?1",
        "Failed to toggle favorite: ",
        [&](sql::Statement& s) { s.bind(1, id).bind(2, now_unix_millis()); }));
  });
}

// The user's deletions go into the outbox with the deletion itself (see
// database/unsent_rows.h): a crash before the page hands one to sync would
// leave the item in the account and on every other device.
Result<bool> delete_clipboard_item(Database& db, const std::string& id) {
  return db.with_lock([&](sql::Connection& c) -> Result<bool> {
    bool deleted = false;
    auto st = in_one_transaction(c, [&]() -> Status {
      auto n =
          detail::run_write(c, "DELETE FROM clipboard_items WHERE id = ?1",
                            "Failed to delete item: ", [&](sql::Statement& s) { s.bind(1, id); });
      if (!n) return std::move(n).take_error();
      deleted = *n > 0;
      // deleted is set inside the transaction lambda and read after it. Only a removed row is
      // recorded, so an unknown id leaves the outbox untouched and the call returns false.
      return deleted ? record_unsent_item_deletion(c, id) : ok_status();
    });
    if (!st) return st.take_error();
    return deleted;
  });
}

Result<std::int64_t> clear_clipboard_history(Database& db) {
  return db.with_lock([](sql::Connection& c) {
    // This removes each history item that is neither favourite nor pinned and returns the row
    // count. Unlike clear_clipboard_history_items, it records nothing in the outbox.
    return detail::run_write(
        c, "DELETE FROM clipboard_items WHERE is_favorite = 0 AND pinboard_id IS NULL",
        "Failed to clear history: ");
  });
}

Result<std::vector<std::string>> clear_clipboard_history_items(Database& db) {
  return db.with_lock([](sql::Connection& c) -> Result<std::vector<std::string>> {
    constexpr const char* kPrefix = "Failed to clear history: ";
    std::vector<std::string> ids;
    auto st = in_one_transaction(c, [&]() -> Status {
      {
        // RETURNING hands back each deleted id from the same statement. The statement lives in its
        // own block, so it goes out of scope before the outbox writes use the connection.
        auto stmt = c.prepare(
            "DELETE FROM clipboard_items WHERE is_favorite = 0 AND pinboard_id IS NULL "
            "RETURNING id");
        if (!stmt) return make_error(kPrefix + stmt.error());
        for (;;) {
          auto row = stmt->step();
          if (!row) return make_error(kPrefix + row.error());
          if (!*row) break;
          auto id = sql::Row(*stmt).text("id");
          if (!id) return make_error(kPrefix + id.error());
          ids.push_back(std::move(*id));
        }
      }
      // Each cleared id gets its own outbox record. The first failure ends the lambda with that
      // error, and ids is returned only when the whole lambda succeeded.
      for (const auto& id : ids) {
        if (auto recorded = record_unsent_item_deletion(c, id); !recorded) return recorded;
      }
      return ok_status();
    });
    if (!st) return st.take_error();
    return ids;
  });
}

// The checks run in order (lookup, presence, content type, path, folder), and each one returns its
// own message.
Result<std::string> get_image_data(Database& db, const std::string& id) {
  auto found = get_clipboard_item(db, id);
  if (!found) return found.take_error();
  if (!found->has_value()) return make_error("Item not found");
  const ClipboardItem& item = **found;
  if (item.content_type != ContentType::Image) return make_error("Item is not an image");
  if (!item.image_path) return make_error("Image path not found");

  // The path comes from the database, which sync also writes: read only
  // what lies in the images folder.
  auto dir = get_images_dir();
  if (!dir) return make_error("Failed to read image file: " + dir.error());
  if (!lies_inside(*item.image_path, *dir)) {
    return make_error("Failed to read image file: the file is outside the images folder");
  }
  std::ifstream in(*item.image_path, std::ios::binary);
  if (!in) {
    return make_error("Failed to read image file: " +
                      std::error_code(errno, std::generic_category()).message());
  }
  // The extra parentheses stop the declaration from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Reaching end of file sets only eof and fail, which are expected here; bad marks a real read
  // failure.
  if (in.bad()) return make_error("Failed to read image file: read error");
  return images::base64_encode(bytes);
}

}  // namespace tandrell::commands
