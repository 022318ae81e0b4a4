/*
 * Writes and looks up rows of clipboard_items, centred on the capture path's move-to-top, where a
 * new copy of a text replaces the unpinned rows holding exactly that text. Each public method
 * takes the database lock once through with_lock. The helpers in the anonymous namespace run under
 * a lock their caller already holds and never take it. That lets replace_unpinned_and_insert chain
 * the change-time read, the removal, the insert and the stamp inside one transaction. Every text
 * match goes through TANDRELL_SAME_TEXT, so lookup, removal and counts agree on which rows are
 * copies.
 */
#include <fmt/format.h>

#include <algorithm>

#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "database/database.h"
#include "database/query_helpers.h"

// Exact text equality, written so that SQLite narrows the candidates with the
// index on the first 64 characters instead of comparing every stored text in
// full (a capture runs this match several times). The "+" keeps SQLite from
// substituting the parameter into the prefix term, which would drop the index.
#define TANDRELL_SAME_TEXT \
  "substr(content_text, 1, 64) = substr(?1, 1, 64) AND +content_text = ?1"

namespace tandrell {
namespace {

using detail::as_changed;
using detail::as_status;
using detail::run_write;

// Names 17 columns. device_id and the three change-time columns are left out, so a new row takes
// the table's defaults for them. The placeholders ?1 to ?17 must stay in step with the binds in
// insert_item_locked.
constexpr const char* kInsertItem =
    "INSERT INTO clipboard_items (id, content_type, content_text, thumbnail_base64, image_path, "
    "source_app, source_app_icon, created_at, pinboard_id, is_favorite, title, file_size, "
    "rtf_data, markdown_cache, content_subtype, highlighted_html, favicon_base64) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

// An absent size stays absent rather than becoming 0.
std::optional<std::int64_t> file_size_param(const ClipboardItem& item) {
  if (!item.file_size) return std::nullopt;
  return static_cast<std::int64_t>(*item.file_size);
}

// Takes no lock, so only code already inside with_lock may call it. created_at is stored through
// format_rfc3339_db and the content type as its word.
Status insert_item_locked(sql::Connection& c, const ClipboardItem& item) {
  return as_status(run_write(c, kInsertItem, "Failed to insert clipboard item: ",
                             [&](sql::Statement& s) {
                               s.bind(1, item.id)
                                   .bind(2, content_type_word(item.content_type))
                                   .bind(3, item.content_text)
                                   .bind(4, item.thumbnail_base64)
                                   .bind(5, item.image_path)
                                   .bind(6, item.source_app)
                                   .bind(7, item.source_app_icon)
                                   .bind(8, format_rfc3339_db(item.created_at))
                                   .bind(9, item.pinboard_id)
                                   .bind(10, item.is_favorite)
                                   .bind(11, item.title)
                                   .bind(12, file_size_param(item))
                                   .bind(13, item.rtf_data)
                                   .bind(14, item.markdown_cache)
                                   .bind(15, item.content_subtype)
                                   .bind(16, item.highlighted_html)
                                   .bind(17, item.favicon_base64);
                             }));
}

// A failed prepare, a failed step or a missing row all give 0 rather than an error. The counts
// feed only the log line of delete_unpinned_locked, so a failure here never stops the removal.
std::int64_t count_or_zero(sql::Connection& c, const char* sql, const std::string& text) {
  auto stmt = c.prepare(sql);
  if (!stmt) return 0;
  stmt->bind(1, text);
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return sqlite3_column_int64(stmt->raw(), 0);
}

// The move-to-top step under a lock already held: finds the earliest unpinned
// copy, then deletes every unpinned row with exactly this text.
Result<std::optional<ReplacedItem>> delete_unpinned_locked(sql::Connection& c,
                                                           const std::string& text) {
  // For example, 3 matching rows of which 1 is pinned log as total 3, pinned 1, unpinned 2.
  std::int64_t total =
      count_or_zero(c, "SELECT COUNT(*) FROM clipboard_items WHERE " TANDRELL_SAME_TEXT "", text);
  std::int64_t pinned = count_or_zero(
      c,
      "SELECT COUNT(*) FROM clipboard_items WHERE " TANDRELL_SAME_TEXT " AND pinboard_id IS NOT NULL",
      text);
  // The log gives the text's length and never the text itself.
  log_errf(
      "[delete_unpinned_by_content] Searching for content_text ({} chars), total matches: {}, "
      "pinned: {}, unpinned: {}",
      utf8_length(text), total, pinned, total - pinned);

  // found stays empty when the prepare, the step or any column read fails. Such a failure counts
  // as no match: nothing is deleted and no error is returned.
  std::optional<ReplacedItem> found;
  if (auto stmt = c.prepare(
          // The earliest inserted copy, whichever index the planner walks.
          "SELECT id, source_app, source_app_icon FROM clipboard_items WHERE " TANDRELL_SAME_TEXT " "
          "AND pinboard_id IS NULL ORDER BY rowid LIMIT 1")) {
    stmt->bind(1, text);
    if (auto row = stmt->step(); row && *row) {
      sql::Row r(*stmt);
      auto id = r.text("id");
      auto app = r.opt_text("source_app");
      auto icon = r.opt_text("source_app_icon");
      if (id && app && icon) found = ReplacedItem{*id, *app, *icon};
    }
  }
  if (!found) {
    log_err("[delete_unpinned_by_content] No unpinned match found");
    return std::optional<ReplacedItem>{};
  }
  log_err("[delete_unpinned_by_content] Found unpinned match \u2192 deleting for move-to-top");
  // Deletes every unpinned copy, not only the reported one; the earliest copy's id and source
  // application stand for all of them.
  auto del = run_write(c,
                       "DELETE FROM clipboard_items WHERE " TANDRELL_SAME_TEXT " AND pinboard_id IS NULL",
                       "Failed to delete by content: ", [&](sql::Statement& s) { s.bind(1, text); });
  // A failed delete drops found, so a caller never hears of a replacement that did not happen.
  if (!del) return std::move(del).take_error();
  return found;
}

// The change time a new copy of `text` gives its title, favourite and
// pinboard when it takes the place of the unpinned copies: the user's latest
// word on them, never older than what those copies carried, so that another
// device holding the account's item (which the service merges the new copy
// into) takes the new copy's fields instead of sending its older ones back.
// None while a pinned copy holds the text: that one stays the user's item,
// and the new copy's fields must not overrule it. None on a failed read too.
std::optional<std::int64_t> replacing_change_time(sql::Connection& c, const std::string& text) {
  // count(pinboard_id) counts only pinned copies. The scalar max takes each row's newest change
  // time, with unset times as 0, and the aggregate max takes the newest over all copies.
  auto stmt = c.prepare(
      "SELECT count(pinboard_id), max(max(coalesce(title_changed_at, 0), "
      "coalesce(favorite_changed_at, 0), coalesce(pinboard_changed_at, 0))) "
      "FROM clipboard_items WHERE " TANDRELL_SAME_TEXT "");
  if (!stmt) return std::nullopt;
  stmt->bind(1, text);
  auto row = stmt->step();
  // With no matching row the aggregate max is NULL, which sqlite3_column_int64 reads as 0, so the
  // result is just the current time.
  if (!row || !*row || sqlite3_column_int64(stmt->raw(), 0) > 0) return std::nullopt;
  // Copies carrying up to 1700000000500 with the clock at 1700000000000 give 1700000000501; with
  // the clock at 1700000001000 the result is the clock.
  return std::max<std::int64_t>(now_unix_millis(), sqlite3_column_int64(stmt->raw(), 1) + 1);
}

}  // namespace

// Counts only unpinned rows, and a query that yields no row is an error here, unlike in
// count_or_zero.
Result<std::int64_t> Database::get_clipboard_count() {
  return with_lock([](sql::Connection& c) -> Result<std::int64_t> {
    constexpr const char* prefix = "Failed to count items: ";
    auto stmt = c.prepare("SELECT COUNT(*) FROM clipboard_items WHERE pinboard_id IS NULL");
    if (!stmt) return make_error(prefix + stmt.error());
    auto row = stmt->step();
    if (!row) return make_error(prefix + row.error());
    if (!*row) return make_error(std::string(prefix) + "Query returned no rows");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt->raw(), 0));
  });
}

Status Database::insert_item(const ClipboardItem& item) {
  return with_lock([&](sql::Connection& c) { return insert_item_locked(c, item); });
}

Result<std::optional<ReplacedItem>> Database::delete_unpinned_by_content(
    const std::string& content_text) {
  return with_lock([&](sql::Connection& c) { return delete_unpinned_locked(c, content_text); });
}

// Runs the same earliest-by-rowid lookup as delete_unpinned_locked, but a failed prepare, step or
// column read is returned as an error rather than as no match.
Result<std::optional<ReplacedItem>> Database::find_unpinned_by_content(
    const std::string& content_text) {
  return with_lock([&](sql::Connection& c) -> Result<std::optional<ReplacedItem>> {
    constexpr const char* prefix = "Failed to find by content: ";
    auto stmt = c.prepare(
        "SELECT id, source_app, source_app_icon FROM clipboard_items WHERE " TANDRELL_SAME_TEXT " "
        "AND pinboard_id IS NULL ORDER BY rowid LIMIT 1");
    if (!stmt) return make_error(prefix + stmt.error());
    stmt->bind(1, content_text);
    auto row = stmt->step();
    if (!row) return make_error(prefix + row.error());
    if (!*row) return std::optional<ReplacedItem>{};
    sql::Row r(*stmt);
    auto id = r.text("id");
    auto app = r.opt_text("source_app");
    auto icon = r.opt_text("source_app_icon");
    if (!id) return make_error(prefix + id.error());
    if (!app) return make_error(prefix + app.error());
    if (!icon) return make_error(prefix + icon.error());
    return std::optional<ReplacedItem>{ReplacedItem{*id, *app, *icon}};
  });
}

Result<std::optional<ReplacedItem>> Database::replace_unpinned_and_insert(
    const ClipboardItem& item, std::string* removal_error) {
  return with_lock([&](sql::Connection& c) -> Result<std::optional<ReplacedItem>> {
    if (auto st = c.exec("BEGIN DEFERRED"); !st) {
      return make_error("Failed to begin tx: " + st.error());
    }
    // Rolls back only while a transaction is open, since SQLite can end one itself on some errors.
    // The ROLLBACK result is ignored.
    auto rollback = [&] {
      if (c.in_transaction()) (void)c.exec("ROLLBACK");
    };
    std::optional<ReplacedItem> replaced;
    std::optional<std::int64_t> changed_at;
    // An item without content_text skips the removal and the stamp and is simply inserted.
    if (item.content_text) {
      // Read before the delete, because the delete removes the very rows whose change times it
      // takes.
      changed_at = replacing_change_time(c, *item.content_text);
      auto r = delete_unpinned_locked(c, *item.content_text);
      if (!r) {
        // The new copy matters more than the older one's removal: it is
        // stored on its own, and the older copy stays.
        rollback();
        // The insert after the rollback runs outside any transaction and commits on its own. If it
        // fails, its error is returned while removal_error keeps the removal's error.
        if (removal_error != nullptr) *removal_error = r.error();
        if (auto st = insert_item_locked(c, item); !st) return std::move(st).take_error();
        return std::optional<ReplacedItem>{};
      }
      replaced = std::move(*r);
    }
    // Rolling back here restores the deleted copies, so the text does not vanish from the history.
    if (auto st = insert_item_locked(c, item); !st) {
      rollback();
      return std::move(st).take_error();
    }
    // Stamps only when copies were removed and no pinned copy holds the text; otherwise changed_at
    // is none or there is nothing to overrule.
    if (replaced && changed_at) {
      // Uses the insert's error prefix, and the rollback undoes the insert and delete with it.
      auto stamped = run_write(
          c,
          "UPDATE clipboard_items SET title_changed_at = ?2, favorite_changed_at = ?2, "
          "pinboard_changed_at = ?2 WHERE id = ?1",
          "Failed to insert clipboard item: ",
          [&](sql::Statement& s) { s.bind(1, item.id).bind(2, *changed_at); });
      if (!stamped) {
        rollback();
        return std::move(stamped).take_error();
      }
    }
    // A failed commit rolls back both the delete and the insert.
    if (auto st = c.exec("COMMIT"); !st) {
      rollback();
      return make_error("Failed to commit tx: " + st.error());
    }
    return replaced;
  });
}

// Both columns are written in one statement, so a call overwrites the favicon along with the
// thumbnail.
Status Database::update_item_thumbnail(const std::string& id,
                                       const std::optional<std::string>& thumbnail,
                                       const std::optional<std::string>& favicon) {
  return with_lock([&](sql::Connection& c) {
    return as_status(run_write(
        c, "UPDATE clipboard_items SET thumbnail_base64 = ?1, favicon_base64 = ?2 WHERE id = ?3",
        "Failed to update thumbnail: ",
        [&](sql::Statement& s) { s.bind(1, thumbnail).bind(2, favicon).bind(3, id); }));
  });
}

// Stores the caller's string as given; insert_item_locked, by contrast, formats the timestamp
// itself.
Result<bool> Database::update_item_timestamp(const std::string& id, const std::string& created_at) {
  return with_lock([&](sql::Connection& c) {
    return as_changed(run_write(c, "UPDATE clipboard_items SET created_at = ?1 WHERE id = ?2",
                                "Failed to update item timestamp: ",
                                [&](sql::Statement& s) { s.bind(1, created_at).bind(2, id); }));
  });
}

Status Database::update_markdown_cache(const std::string& id, const std::string& markdown_cache) {
  return with_lock([&](sql::Connection& c) {
    return as_status(run_write(c, "UPDATE clipboard_items SET markdown_cache = ?1 WHERE id = ?2",
                               "Failed to update markdown cache: ",
                               [&](sql::Statement& s) { s.bind(1, markdown_cache).bind(2, id); }));
  });
}

// Path and size change together, so a row never shows a new path with the old size.
Status Database::update_item_image_path(const std::string& id, const std::string& image_path,
                                        std::int64_t file_size) {
  return with_lock([&](sql::Connection& c) {
    return as_status(
        run_write(c, "UPDATE clipboard_items SET image_path = ?1, file_size = ?2 WHERE id = ?3",
                  "Failed to update image_path: ", [&](sql::Statement& s) {
                    s.bind(1, image_path).bind(2, file_size).bind(3, id);
                  }));
  });
}

Status Database::update_content_detection(const std::string& id,
                                          const std::optional<std::string>& content_subtype,
                                          const std::optional<std::string>& highlighted_html) {
  return with_lock([&](sql::Connection& c) {
    return as_status(run_write(
        c,
        "UPDATE clipboard_items SET content_subtype = ?1, highlighted_html = ?2 WHERE id = ?3",
        "Failed to update content detection: ", [&](sql::Statement& s) {
          s.bind(1, content_subtype).bind(2, highlighted_html).bind(3, id);
        }));
  });
}

}  // namespace tandrell
