/*
 * Pinboard commands: reading one pinboard, creating, renaming or re-iconing, deleting, reordering,
 * and listing a pinboard's items. Each write runs in one transaction under db.with_lock. When a
 * write touched a row, it records a pinboard_upsert or pinboard_delete in the unsent-rows outbox
 * within that same transaction. Edited fields get a per-field changed_at stamp: the current
 * millisecond clock or one past the old stamp, whichever is larger. create_pinboard reads the
 * existing boards through db.get_pinboards before it takes the lock for its insert.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "commands/clipboard_commands.h"
#include "common/uuid.h"
#include "database/query_helpers.h"
#include "database/unsent_rows.h"

namespace tandrell::commands {

Result<std::optional<Pinboard>> get_pinboard(Database& db, const std::string& id) {
  return db.with_lock([&](sql::Connection& c) -> Result<std::optional<Pinboard>> {
    auto stmt = c.prepare(fmt::format("SELECT {} FROM pinboards WHERE id = ?1", kPinboardColumns));
    if (!stmt) return make_error("Failed to prepare query: " + stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return make_error("Failed to read pinboard: " + row.error());
    // A missing row yields an empty optional rather than an error.
    if (!*row) return std::optional<Pinboard>{};
    auto p = pinboard_from_row(*stmt);
    if (!p) return make_error("Failed to read pinboard: " + p.error());
    return std::optional<Pinboard>(std::move(*p));
  });
}

Result<Pinboard> create_pinboard(Database& db, const std::string& name,
                                 const std::optional<std::string>& icon) {
  auto existing = db.get_pinboards();
  if (!existing) return existing.take_error();
  // One past the largest position, so the new tab is last even after deletes
  // left gaps (a count would repeat a position that is still in use).
  std::int64_t next = 0;
  // Example: positions 0, 1 and 5 give next = 6. With no boards, next stays 0.
  for (const auto& p : *existing) next = std::max<std::int64_t>(next, std::int64_t{p.position} + 1);
  Pinboard board;
  // The id is a fresh version-4 UUID made locally before the insert.
  board.id = new_uuid_v4();
  board.name = name;
  board.icon = icon;
  // The value is clamped to INT32_MAX, so a board already at the top of the range cannot make the
  // cast wrap.
  board.position = static_cast<std::int32_t>(
      std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
  board.created_at = now_utc();
  auto st = db.with_lock([&](sql::Connection& c) {
    return in_one_transaction(c, [&]() -> Status {
      auto inserted = detail::run_write(c,
                                        "INSERT INTO pinboards (id, name, icon, position, "
                                        "created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                                        "Failed to insert pinboard: ", [&](sql::Statement& s) {
                                          s.bind(1, board.id)
                                              .bind(2, board.name)
                                              .bind(3, board.icon)
                                              .bind(4, static_cast<std::int64_t>(board.position))
                                              .bind(5, format_rfc3339_db(board.created_at));
                                        });
      if (!inserted) return std::move(inserted).take_error();
      return record_unsent_pinboard_change(c, "pinboard_upsert", board.id);
    });
  });
  // The board is returned only after both the insert and its outbox record succeeded inside the
  // transaction.
  if (!st) return st.take_error();
  return board;
}

Result<bool> update_pinboard(Database& db, const std::string& id, const std::string& name,
                             const std::optional<std::string>& icon) {
  // A field the user changed takes the time of the change, later than any
  // earlier one here even when the clock went back.
  return db.with_lock([&](sql::Connection& c) -> Result<bool> {
    bool changed = false;
    auto st = in_one_transaction(c, [&]() -> Status {
      // IS NOT compares NULL as a value, so switching an icon from NULL to text, or back, counts
      // as a change. A field set to its current value keeps its old stamp. The CASE sees the old
      // name and icon because SQLite evaluates every SET expression against the row as it was
      // before the update.
      auto n =
          detail::run_write(c,
                            "UPDATE pinboards SET "
                            "name_changed_at = CASE WHEN name IS NOT ?1 THEN max(?4, "
                            "coalesce(name_changed_at, 0) + 1) "
                            "ELSE name_changed_at END, "
                            "icon_changed_at = CASE WHEN icon IS NOT ?2 THEN max(?4, "
                            "coalesce(icon_changed_at, 0) + 1) "
                            "ELSE icon_changed_at END, "
                            "name = ?1, icon = ?2 WHERE id = ?3",
                            "Failed to update pinboard: ", [&](sql::Statement& s) {
                              s.bind(1, name).bind(2, icon).bind(3, id).bind(4, now_unix_millis());
                            });
      if (!n) return std::move(n).take_error();
      changed = *n > 0;
      // An unknown id changes no row and records nothing, and the result is false.
      return changed ? record_unsent_pinboard_change(c, "pinboard_upsert", id) : ok_status();
    });
    if (!st) return st.take_error();
    return changed;
  });
}

Result<bool> delete_pinboard(Database& db, const std::string& id) {
  return db.with_lock([&](sql::Connection& c) -> Result<bool> {
    bool deleted = false;
    auto st = in_one_transaction(c, [&]() -> Status {
      auto n = detail::run_write(
          c, "DELETE FROM pinboards WHERE id = ?1",
          "Failed to delete pinboard: ", [&](sql::Statement& s) { s.bind(1, id); });
      if (!n) return std::move(n).take_error();
      deleted = *n > 0;
      // pinboard_delete is recorded only when a row was actually removed.
      return deleted ? record_unsent_pinboard_change(c, "pinboard_delete", id) : ok_status();
    });
    if (!st) return st.take_error();
    return deleted;
  });
}

Status reorder_pinboards(Database& db, const std::vector<std::string>& pinboard_ids) {
  return db.with_lock([&](sql::Connection& c) -> Status {
    return in_one_transaction(c, [&]() -> Status {
      // Each id takes its index in the vector as its position, so [b, a] puts b at 0 and a at 1.
      // The first failure ends the loop with its error.
      for (std::size_t n = 0; n < pinboard_ids.size(); ++n) {
        auto r = detail::run_write(
            c,
            "UPDATE pinboards SET position_changed_at = CASE WHEN position IS NOT ?1 "
            "THEN max(?3, coalesce(position_changed_at, 0) + 1) ELSE position_changed_at END, "
            "position = ?1 WHERE id = ?2",
            "Failed to update pinboard position: ", [&](sql::Statement& s) {
              s.bind(1, static_cast<std::int64_t>(n))
                  .bind(2, pinboard_ids[n])
                  .bind(3, now_unix_millis());
            });
        if (!r) return r.take_error();
        // An id missing from the table updates no row and is skipped. A matched row is recorded
        // even when its position was already n, because the statement still writes it.
        if (*r > 0) {
          if (auto st = record_unsent_pinboard_change(c, "pinboard_upsert", pinboard_ids[n]); !st)
            return st;
        }
      }
      return ok_status();
    });
  });
}

Result<std::vector<ClipboardItem>> get_pinboard_items(Database& db, const std::string& pinboard_id,
                                                      std::optional<std::uint64_t> limit) {
  // This is the same clamp as as_limit in the history commands, with a default of 100 instead of
  // 50.
  std::int64_t n = limit ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                               *limit, std::numeric_limits<std::int64_t>::max()))
                         : 100;
  return db.with_lock([&](sql::Connection& c) -> Result<std::vector<ClipboardItem>> {
    auto stmt = c.prepare(fmt::format(
        "SELECT {} FROM clipboard_items WHERE pinboard_id = ?1 ORDER BY created_at DESC LIMIT ?2",
        kItemColumns));
    if (!stmt) return make_error("Failed to prepare query: " + stmt.error());
    stmt->bind(1, pinboard_id).bind(2, n);
    return collect_items(*stmt, "Failed to collect items: ");
  });
}

}  // namespace tandrell::commands
