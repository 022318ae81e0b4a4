/*
 * Reads and writes the clipboard_items and pinboards rows that sync works with, each call running
 * its SQL under the Database lock through with_lock. An item is selected for pushing while its
 * sync_status is 'pending' or NULL, and mark_item_synced sets 'synced' once it has been sent;
 * adopt_server_id renames a local item to the id the server gave it. Pulled records come in
 * through the insert, update and delete calls, where per-field change times (title, favorite and
 * pinboard for items; name, icon and position for pinboards) decide whether the pulled value or
 * this device's later edit is kept. Writes go through run_write, and as_status or as_changed turns
 * the result into a Status or a bool.
 */
#include <fmt/format.h>

#include "database/database.h"
#include "database/query_helpers.h"

namespace tandrell {
namespace {

using detail::as_changed;
using detail::as_status;
using detail::run_write;

// An absent size binds NULL; a present one is cast to int64_t for binding.
std::optional<std::int64_t> file_size_param(const ClipboardItem& item) {
  if (!item.file_size) return std::nullopt;
  return static_cast<std::int64_t>(*item.file_size);
}

// The two prefixes let each caller label prepare failures and row-reading failures separately.
Result<std::vector<ClipboardItem>> item_query(sql::Connection& c, const std::string& sql,
                                              std::string_view prepare_prefix,
                                              std::string_view collect_prefix) {
  auto stmt = c.prepare(sql);
  if (!stmt) return make_error(std::string(prepare_prefix) + stmt.error());
  return collect_items(*stmt, collect_prefix);
}

}  // namespace

Result<std::vector<ClipboardItem>> Database::get_pending_sync_items() {
  return with_lock([](sql::Connection& c) {
    // A NULL sync_status counts as pending, so rows that never got a status are pushed too; newest
    // first.
    return item_query(c,
                      fmt::format("SELECT {} FROM clipboard_items WHERE sync_status = 'pending' OR "
                                  "sync_status IS NULL ORDER BY created_at DESC",
                                  kItemColumns),
                      "Failed to prepare query: ", "Failed to collect items: ");
  });
}

// With limits 2 and 1, this returns the two newest unpinned items followed by the single newest
// item of each pinboard; the two parts are appended, not merged in date order.
Result<std::vector<ClipboardItem>> Database::list_sync_eligible_items(
    std::int64_t max_history_items, std::int64_t max_items_per_pinboard) {
  return with_lock([&](sql::Connection& c) -> Result<std::vector<ClipboardItem>> {
    auto history = c.prepare(fmt::format(
        "SELECT {} FROM clipboard_items WHERE pinboard_id IS NULL ORDER BY created_at DESC "
        "LIMIT ?1",
        kItemColumns));
    if (!history) return make_error("Failed to prepare history query: " + history.error());
    // Bound as a parameter; in SQLite a negative LIMIT means no limit.
    history->bind(1, max_history_items);
    auto items = collect_items(*history, "Failed to collect history items: ");
    if (!items) return items;

    // ROW_NUMBER numbers each pinboard's items from 1, newest first, so rn <= limit keeps the
    // newest of each; the limit is formatted into the text, and a limit of 0 or below yields no
    // pinned items.
    auto pinned = c.prepare(fmt::format(
        "SELECT {} FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY pinboard_id ORDER BY "
        "created_at DESC) as rn FROM clipboard_items WHERE pinboard_id IS NOT NULL) WHERE rn <= {}",
        kItemColumns, max_items_per_pinboard));
    if (!pinned) return make_error("Failed to prepare pinboard query: " + pinned.error());
    auto more = collect_items(*pinned, "Failed to collect pinboard items: ");
    if (!more) return more;
    for (auto& item : *more) items->push_back(std::move(item));
    return items;
  });
}

Result<bool> Database::mark_item_synced(const std::string& id) {
  return with_lock([&](sql::Connection& c) {
    // An id with no row changes nothing.
    return as_changed(run_write(c, "UPDATE clipboard_items SET sync_status = 'synced' WHERE id = ?1",
                                "Failed to mark item synced: ",
                                [&](sql::Statement& s) { s.bind(1, id); }));
  });
}

Result<bool> Database::mark_item_synced(const std::string& id, const PushedVersion& pushed) {
  return with_lock([&](sql::Connection& c) {
    // The item becomes synced only while its three change times still equal those sent; an edit
    // made here during the push moves a time, the WHERE fails and the item stays pending. A NULL
    // stored time compares as 0.
    return as_changed(run_write(
        c,
        "UPDATE clipboard_items SET sync_status = 'synced' WHERE id = ?1 AND "
        "coalesce(title_changed_at, 0) = ?2 AND coalesce(favorite_changed_at, 0) = ?3 AND "
        "coalesce(pinboard_changed_at, 0) = ?4",
        "Failed to mark item synced: ", [&](sql::Statement& s) {
          s.bind(1, id)
              .bind(2, pushed.title_changed_at)
              .bind(3, pushed.favorite_changed_at)
              .bind(4, pushed.pinboard_changed_at);
        }));
  });
}

Status Database::mark_item_pending(const std::string& id) {
  return with_lock([&](sql::Connection& c) {
    return as_status(run_write(c, "UPDATE clipboard_items SET sync_status = 'pending' WHERE id = ?1",
                               "Failed to mark item pending: ",
                               [&](sql::Statement& s) { s.bind(1, id); }));
  });
}

Result<bool> Database::adopt_server_id(const std::string& local_id, const std::string& server_id) {
  // Equal ids need no rename and return false without touching the database.
  if (local_id == server_id) return false;
  return with_lock([&](sql::Connection& c) -> Result<bool> {
    if (auto st = c.exec("BEGIN DEFERRED"); !st) {
      return make_error("Failed to begin tx: " + st.error());
    }
    auto fail = [&](Error e) -> Result<bool> {
      if (c.in_transaction()) (void)c.exec("ROLLBACK");
      return e;
    };
    // Without a row under the local id a retried adopt would delete the item
    // it adopted before: change nothing then.
    auto local = c.prepare("SELECT 1 FROM clipboard_items WHERE id = ?1");
    if (!local) return fail(make_error("Failed to rename item id: " + local.error()));
    local->bind(1, local_id);
    auto has_local = local->step();
    if (!has_local) return fail(make_error("Failed to rename item id: " + has_local.error()));
    // Reset at once so the probe is not left active while the writes below run in the same
    // transaction.
    local->reset();
    if (!*has_local) {
      (void)c.exec("ROLLBACK");
      return false;
    }
    // Any row already holding server_id is removed first, so the rename below does not collide
    // with it.
    auto del = run_write(c, "DELETE FROM clipboard_items WHERE id = ?1", "Failed to delete zombie: ",
                         [&](sql::Statement& s) { s.bind(1, server_id); });
    if (!del) return fail(std::move(del).take_error());
    auto renamed = run_write(
        c, "UPDATE clipboard_items SET id = ?1, sync_status = 'synced' WHERE id = ?2",
        "Failed to rename item id: ",
        [&](sql::Statement& s) { s.bind(1, server_id).bind(2, local_id); });
    if (!renamed) return fail(std::move(renamed).take_error());
    if (auto st = c.exec("COMMIT"); !st) return fail(make_error("Failed to commit tx: " + st.error()));
    // True when the rename's change count shows a row took the server id.
    return *renamed > 0;
  });
}

Result<std::optional<ClipboardItem>> Database::get_item_by_hash(const std::string& hash) {
  return with_lock([&](sql::Connection& c) {
    return query_one_item(
        c, fmt::format("SELECT {} FROM clipboard_items WHERE content_hash = ?1 LIMIT 1", kItemColumns),
        hash);
  });
}

Status Database::insert_synced_item_row(const ClipboardItem& item) {
  return with_lock([&](sql::Connection& c) {
    // OR REPLACE removes a conflicting row with the same id and writes this one whole, so local
    // change times and a pending status are overwritten and the row is stored as 'synced'.
    return as_status(run_write(
        c,
        "INSERT OR REPLACE INTO clipboard_items (id, content_type, content_text, thumbnail_base64, "
        "image_path, source_app, source_app_icon, created_at, pinboard_id, is_favorite, title, "
        "sync_status, device_id, file_size, content_subtype, highlighted_html, rtf_data, "
        "markdown_cache, favicon_base64, title_changed_at, favorite_changed_at, "
        "pinboard_changed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'synced', ?12, "
        "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)",
        "Failed to insert synced item: ", [&](sql::Statement& s) {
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
              .bind(12, item.device_id)
              .bind(13, file_size_param(item))
              .bind(14, item.content_subtype)
              .bind(15, item.highlighted_html)
              .bind(16, item.rtf_data)
              .bind(17, item.markdown_cache)
              .bind(18, item.favicon_base64)
              .bind(19, item.title_changed_at)
              .bind(20, item.favorite_changed_at)
              .bind(21, item.pinboard_changed_at);
        }));
  });
}

// The pulled value of a field wins unless this device changed it later.
#define TAKES(pulled, local) "(" pulled " IS NULL OR " pulled " >= coalesce(" local ", 0))"

// Content columns are overwritten outright; source_app, source_app_icon, content_subtype,
// highlighted_html and favicon_base64 keep their stored values, and a missing id changes nothing.
// SQLite evaluates every SET expression against the row as it was before the update, so the
// sync_status test compares the pulled values with the old title, times and pinboard, not the ones
// being written.
Result<bool> Database::update_synced_item_row(const ClipboardItem& item) {
  return with_lock([&](sql::Connection& c) {
    // Trace for title: stored time 200, pulled 150: title and time stay, and the item turns
    // pending if the titles differ. Pulled 300: title taken, time 300, status synced because 300 <
    // 200 is false. Pulled NULL: TAKES passes so the title is taken, while NULL >= 200 is NULL and
    // the time stays 200. For markdown_cache, a NULL ?13 keeps the stored value only when the old
    // text IS the new one (NULLs matching); otherwise the CASE yields NULL and clears it.
    return as_changed(run_write(
        c,
        "UPDATE clipboard_items SET content_type = ?2, content_text = ?3, thumbnail_base64 = ?4, "
        "image_path = ?5, created_at = ?6, device_id = ?10, file_size = ?11, rtf_data = ?12, "
        // Each of the user's fields takes the newer change: a change made here
        // after the one the record carries stays, and the item is pending
        // again so that the account learns it (the record may be another
        // device's edit of an other field, sent with this one as it was
        // before). A record without change times (an older sender) wins, as
        // does one as new as ours.
        "title = CASE WHEN " TAKES("?14", "title_changed_at") " THEN ?9 ELSE title END, "
        "title_changed_at = CASE WHEN ?14 >= coalesce(title_changed_at, 0) THEN ?14 "
        "ELSE title_changed_at END, "
        "is_favorite = CASE WHEN " TAKES("?15", "favorite_changed_at") " THEN ?8 ELSE is_favorite END, "
        "favorite_changed_at = CASE WHEN ?15 >= coalesce(favorite_changed_at, 0) THEN ?15 "
        "ELSE favorite_changed_at END, "
        "pinboard_id = CASE WHEN " TAKES("?16", "pinboard_changed_at") " THEN ?7 ELSE pinboard_id END, "
        "pinboard_changed_at = CASE WHEN ?16 >= coalesce(pinboard_changed_at, 0) THEN ?16 "
        "ELSE pinboard_changed_at END, "
        "sync_status = CASE WHEN (?14 < coalesce(title_changed_at, 0) AND title IS NOT ?9) "
        "OR (?15 < coalesce(favorite_changed_at, 0) AND is_favorite IS NOT ?8) "
        "OR (?16 < coalesce(pinboard_changed_at, 0) AND pinboard_id IS NOT ?7) "
        "THEN 'pending' ELSE 'synced' END, "
        // A markdown form that came with the item wins; otherwise the stored
        // one still fits as long as the text is the same (an item without
        // rich text, such as the welcome card, cannot have it rebuilt).
        "markdown_cache = CASE WHEN ?13 IS NOT NULL THEN ?13 "
        "WHEN content_text IS ?3 THEN markdown_cache END WHERE id = ?1",
        "Failed to update synced item: ", [&](sql::Statement& s) {
          // Parameter numbers follow the SQL above, which differs from the insert's order: ?7
          // pinboard, ?8 favorite, ?9 title, ?14 to ?16 the change times.
          s.bind(1, item.id)
              .bind(2, content_type_word(item.content_type))
              .bind(3, item.content_text)
              .bind(4, item.thumbnail_base64)
              .bind(5, item.image_path)
              .bind(6, format_rfc3339_db(item.created_at))
              .bind(7, item.pinboard_id)
              .bind(8, item.is_favorite)
              .bind(9, item.title)
              .bind(10, item.device_id)
              .bind(11, file_size_param(item))
              .bind(12, item.rtf_data)
              .bind(13, item.markdown_cache)
              .bind(14, item.title_changed_at)
              .bind(15, item.favorite_changed_at)
              .bind(16, item.pinboard_changed_at);
        }));
  });
}

#undef TAKES

// The image path is read before the delete so the caller can remove the file; a failed read or a
// missing row gives nullopt and is not an error, and only the delete's failure is returned.
Result<std::optional<std::string>> Database::delete_synced_item_row(const std::string& id) {
  return with_lock([&](sql::Connection& c) -> Result<std::optional<std::string>> {
    std::optional<std::string> path;
    // The probe lives only inside this if, so it is finalized before the DELETE runs.
    if (auto stmt = c.prepare("SELECT image_path FROM clipboard_items WHERE id = ?1")) {
      stmt->bind(1, id);
      if (auto row = stmt->step(); row && *row) {
        if (auto p = sql::Row(*stmt).opt_text("image_path")) path = std::move(*p);
      }
    }
    auto del = run_write(c, "DELETE FROM clipboard_items WHERE id = ?1",
                         "Failed to delete synced item: ", [&](sql::Statement& s) { s.bind(1, id); });
    if (!del) return std::move(del).take_error();
    return path;
  });
}

namespace {

// One field of a pinboard as the core settles it against a pulled record:
// the record's value wins unless this device changed the field later than
// the change the record carries. A record without a change time (an older
// sender) wins, as does one as new as ours.
template <class T>
bool settle_field(T& local, std::optional<std::int64_t>& local_at, const T& pulled,
                  const std::optional<std::int64_t>& pulled_at) {
  // Example: local time 200, pulled 150: nothing taken, and true returns if the values differ.
  // Pulled NULL: the value is taken but the local time kept. True means a local edit the record
  // lacks was kept.
  const bool takes = !pulled_at || *pulled_at >= local_at.value_or(0);
  if (takes) {
    local = pulled;
    if (pulled_at) local_at = pulled_at;
    return false;
  }
  return !(local == pulled);
}

}  // namespace

// A new id is inserted with the record's values and times and returns false. An existing row is
// read, settled field by field and written back, returning true when any field kept a differing
// local value.
Result<bool> Database::insert_synced_pinboard_row(const Pinboard& p) {
  return with_lock([&](sql::Connection& c) -> Result<bool> {
    auto read = c.prepare(fmt::format("SELECT {} FROM pinboards WHERE id = ?1", kPinboardColumns));
    if (!read) return make_error("Failed to insert synced pinboard: " + read.error());
    read->bind(1, p.id);
    auto found = read->step();
    if (!found) return make_error("Failed to insert synced pinboard: " + found.error());
    if (!*found) {
      // Reset before the insert so the read is not left active during the write.
      read->reset();
      auto inserted = run_write(
                 c,
                 "INSERT INTO pinboards (id, name, icon, position, created_at, name_changed_at, "
                 "icon_changed_at, position_changed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                 "Failed to insert synced pinboard: ",
                 [&](sql::Statement& s) {
                   s.bind(1, p.id)
                       .bind(2, p.name)
                       .bind(3, p.icon)
                       .bind(4, static_cast<std::int64_t>(p.position))
                       .bind(5, format_rfc3339_db(p.created_at))
                       .bind(6, p.name_changed_at)
                       .bind(7, p.icon_changed_at)
                       .bind(8, p.position_changed_at);
                 });
      if (!inserted) return std::move(inserted).take_error();
      return false;
    }
    // Read before the reset, which would drop the current row.
    auto held = pinboard_from_row(*read);
    read->reset();
    if (!held) return make_error("Failed to insert synced pinboard: " + held.error());
    Pinboard mine = std::move(*held);
    bool kept = settle_field(mine.name, mine.name_changed_at, p.name, p.name_changed_at);
    // settle_field comes first in each line so every field is settled even when kept is already
    // true; "kept || settle_field(...)" would short-circuit and skip the later fields.
    kept = settle_field(mine.icon, mine.icon_changed_at, p.icon, p.icon_changed_at) || kept;
    kept = settle_field(mine.position, mine.position_changed_at, p.position, p.position_changed_at) ||
           kept;
    auto written = run_write(
        c,
        "UPDATE pinboards SET name = ?2, icon = ?3, position = ?4, name_changed_at = ?5, "
        "icon_changed_at = ?6, position_changed_at = ?7 WHERE id = ?1",
        "Failed to insert synced pinboard: ", [&](sql::Statement& s) {
          s.bind(1, mine.id)
              .bind(2, mine.name)
              .bind(3, mine.icon)
              .bind(4, static_cast<std::int64_t>(mine.position))
              .bind(5, mine.name_changed_at)
              .bind(6, mine.icon_changed_at)
              .bind(7, mine.position_changed_at);
        });
    if (!written) return std::move(written).take_error();
    return kept;
  });
}

// The record's version whole, its change times with it: a device joining
// an account takes the account's pinboard in place of its own.
Result<bool> Database::update_synced_pinboard_row(const Pinboard& p) {
  // Every field and change time is overwritten, NULL times included; an unknown id inserts nothing
  // and reports no change.
  return with_lock([&](sql::Connection& c) {
    return as_changed(run_write(
        c,
        "UPDATE pinboards SET name = ?1, icon = ?2, position = ?3, name_changed_at = ?5, "
        "icon_changed_at = ?6, position_changed_at = ?7 WHERE id = ?4",
        "Failed to update synced pinboard: ", [&](sql::Statement& s) {
          s.bind(1, p.name)
              .bind(2, p.icon)
              .bind(3, static_cast<std::int64_t>(p.position))
              .bind(4, p.id)
              .bind(5, p.name_changed_at)
              .bind(6, p.icon_changed_at)
              .bind(7, p.position_changed_at);
        }));
  });
}

Result<bool> Database::delete_synced_pinboard(const std::string& id) {
  return with_lock([&](sql::Connection& c) -> Result<bool> {
    // Items on the pinboard are detached first and stay as history items; the returned flag
    // reflects only the pinboard delete.
    auto unlink = run_write(c, "UPDATE clipboard_items SET pinboard_id = NULL WHERE pinboard_id = ?1",
                            "Failed to unlink items from synced pinboard: ",
                            [&](sql::Statement& s) { s.bind(1, id); });
    if (!unlink) return std::move(unlink).take_error();
    return as_changed(run_write(c, "DELETE FROM pinboards WHERE id = ?1",
                                "Failed to delete synced pinboard: ",
                                [&](sql::Statement& s) { s.bind(1, id); }));
  });
}

Status Database::clear_pinboards_only() {
  return with_lock([](sql::Connection& c) -> Status {
    // With enforcement off, rows that reference pinboards neither block the delete nor are changed
    // by it, so items keep their pinboard_id values.
    if (auto st = c.exec("PRAGMA foreign_keys = OFF"); !st) {
      return make_error("Failed to disable foreign keys: " + st.error());
    }
    Status del = c.exec("DELETE FROM pinboards");
    // Re-enabled even when the delete failed; a re-enable failure is reported in place of the
    // delete's error.
    if (auto st = c.exec("PRAGMA foreign_keys = ON"); !st) {
      return make_error("Failed to re-enable foreign keys: " + st.error());
    }
    if (!del) return make_error("Failed to clear pinboards: " + del.error());
    return {};
  });
}

}  // namespace tandrell
