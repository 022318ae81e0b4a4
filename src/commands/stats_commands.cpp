/*
 * Counts for a statistics view, and two data wipes. get_clipboard_stats takes its four figures in
 * separate with_lock calls: total, history through db.get_clipboard_count, per-pinboard counts,
 * and items with no device_id. clipboard_stats_to_json writes these figures with object keys in
 * sorted order. wipe_all_data empties both tables in one hand-run transaction, then replaces the
 * images folder with an empty private one. wipe_listed_data deletes only the given items and
 * pinboards; it collects their image paths inside the transaction and removes those files after
 * COMMIT.
 */
#include <system_error>

#include "clipboard/images/file_storage.h"
#include "commands/clipboard_commands.h"
#include "common/private_files.h"
#include "database/query_helpers.h"

namespace tandrell::commands {
namespace {

// This reads column 0 of the first row as a 64-bit integer. A query that returns no row is an
// error, not zero.
Result<std::int64_t> count(Database& db, const char* sql, const char* prefix) {
  return db.with_lock([&](sql::Connection& c) -> Result<std::int64_t> {
    auto stmt = c.prepare(sql);
    if (!stmt) return make_error(prefix + stmt.error());
    auto row = stmt->step();
    if (!row) return make_error(prefix + row.error());
    if (!*row) return make_error(std::string(prefix) + "Query returned no rows");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt->raw(), 0));
  });
}

}  // namespace

Json clipboard_stats_to_json(const ClipboardStats& stats) {
  // Keys in byte order, as a sorted map writes them.
  Json boards = Json::array();
  for (const auto& p : stats.pinboards) {
    Json b = Json::object();
    b["count"] = p.count;
    b["id"] = p.id;
    b["name"] = p.name;
    boards.push_back(std::move(b));
  }
  Json j = Json::object();
  j["history"] = stats.history;
  j["local_clips"] = stats.local_clips;
  j["pinboards"] = std::move(boards);
  j["total"] = stats.total;
  return j;
}

Result<ClipboardStats> get_clipboard_stats(Database& db) {
  ClipboardStats stats;
  auto total = count(db, "SELECT COUNT(*) FROM clipboard_items", "Failed to count all items: ");
  if (!total) return total.take_error();
  stats.total = *total;
  auto history = db.get_clipboard_count();
  if (!history) return history.take_error();
  stats.history = *history;

  // LEFT JOIN keeps boards that have no items; COUNT(ci.id) skips the NULLs and gives 0 for them.
  // Rows come in tab order by position.
  auto boards = db.with_lock([](sql::Connection& c) -> Result<std::vector<PinboardCount>> {
    auto stmt = c.prepare(
        "SELECT p.id, p.name, COUNT(ci.id) FROM pinboards p LEFT JOIN clipboard_items ci ON "
        "ci.pinboard_id = p.id GROUP BY p.id ORDER BY p.position");
    if (!stmt) return make_error("Prepare error: " + stmt.error());
    std::vector<PinboardCount> out;
    for (;;) {
      auto row = stmt->step();
      if (!row) return make_error("Row error: " + row.error());
      if (!*row) break;
      sql::Row r(*stmt);
      auto id = r.text("id");
      auto name = r.text("name");
      if (!id) return make_error("Row error: " + id.error());
      if (!name) return make_error("Row error: " + name.error());
      // The count is read from column 2 by index, while id and name are read by column name.
      out.push_back({*id, *name, static_cast<std::int64_t>(sqlite3_column_int64(stmt->raw(), 2))});
    }
    return out;
  });
  if (!boards) return boards.take_error();
  stats.pinboards = std::move(*boards);

  // Items whose device_id is NULL are the ones reported as local_clips.
  auto local = count(db, "SELECT COUNT(*) FROM clipboard_items WHERE device_id IS NULL",
                     "Failed to count local items: ");
  if (!local) return local.take_error();
  stats.local_clips = *local;
  return stats;
}

Result<std::int64_t> wipe_all_data(Database& db) {
  // Items and pinboards go together or not at all.
  auto deleted = db.with_lock([](sql::Connection& c) -> Result<std::int64_t> {
    if (auto st = c.exec("BEGIN"); !st) {
      return make_error("Failed to delete clipboard items: " + st.error());
    }
    // This runs ROLLBACK only while the connection still reports an open transaction, so it is
    // skipped after a COMMIT that already ended one.
    auto rollback = [&] {
      if (c.in_transaction()) (void)c.exec("ROLLBACK");
    };
    auto items = detail::run_write(c, "DELETE FROM clipboard_items",
                                   "Failed to delete clipboard items: ");
    if (!items) {
      rollback();
      return items;
    }
    auto boards = detail::run_write(c, "DELETE FROM pinboards", "Failed to delete pinboards: ");
    if (!boards) {
      rollback();
      return boards.take_error();
    }
    if (auto st = c.exec("COMMIT"); !st) {
      rollback();
      return make_error("Failed to delete clipboard items: " + st.error());
    }
    // The returned figure counts deleted items only; removed pinboards are not added.
    return items;
  });
  if (!deleted) return deleted;

  auto dir = get_images_dir();
  if (!dir) return make_error("Failed to get images directory: " + dir.error());
  std::error_code ec;
  // A missing or unreadable folder leaves nothing to remove, and the row count is returned as
  // success.
  if (!std::filesystem::exists(*dir, ec) || ec) return deleted;
  // The folder is removed whole and then recreated as a private directory, so later stores find it
  // present.
  std::filesystem::remove_all(*dir, ec);
  if (ec) return make_error("Failed to remove images directory: " + ec.message());
  if (auto st = files::ensure_private_dir(*dir); !st) {
    return make_error("Failed to recreate images directory: " + st.error());
  }
  return deleted;
}

Result<std::int64_t> wipe_listed_data(Database& db, const std::vector<std::string>& item_ids,
                                      const std::vector<std::string>& pinboard_ids) {
  std::vector<std::string> paths;
  auto deleted = db.with_lock([&](sql::Connection& c) -> Result<std::int64_t> {
    if (auto st = c.exec("BEGIN"); !st) {
      return make_error("Failed to delete clipboard items: " + st.error());
    }
    auto fail = [&](std::string text) -> Result<std::int64_t> {
      if (c.in_transaction()) (void)c.exec("ROLLBACK");
      // Clearing paths means a rolled-back wipe never goes on to delete files.
      paths.clear();
      return make_error(std::move(text));
    };
    std::int64_t count = 0;
    for (const auto& id : item_ids) {
      {
        auto stmt = c.prepare("SELECT image_path FROM clipboard_items WHERE id = ?1");
        if (!stmt) return fail("Failed to delete clipboard items: " + stmt.error());
        stmt->bind(1, id);
        auto row = stmt->step();
        if (!row) return fail("Failed to delete clipboard items: " + row.error());
        // An unknown id is skipped: no path is kept, no DELETE runs, and count is unchanged.
        if (!*row) continue;
        auto path = sql::Row(*stmt).opt_text("image_path");
        // path confirms the read succeeded, and *path confirms the column was not NULL.
        if (path && *path) paths.push_back(**path);
      }
      auto n = detail::run_write(
          c, "DELETE FROM clipboard_items WHERE id = ?1",
          "Failed to delete clipboard items: ", [&](sql::Statement& s) { s.bind(1, id); });
      if (!n) return fail(n.error());
      count += *n;
    }
    for (const auto& id : pinboard_ids) {
      auto n = detail::run_write(
          c, "DELETE FROM pinboards WHERE id = ?1",
          "Failed to delete pinboards: ", [&](sql::Statement& s) { s.bind(1, id); });
      // Pinboard deletions are not added to count.
      if (!n) return fail(n.error());
    }
    if (auto st = c.exec("COMMIT"); !st) {
      return fail("Failed to delete clipboard items: " + st.error());
    }
    return count;
  });
  if (!deleted) return deleted;
  if (paths.empty()) return deleted;

  auto dir = get_images_dir();
  if (!dir) return make_error("Failed to get images directory: " + dir.error());
  // A path may have come from another device: only a file of our own images
  // folder is ever removed.
  for (const auto& path : paths) {
    if (!lies_inside(path, *dir)) continue;
    std::error_code ec;
    // A file that cannot be removed is passed over: ec is discarded and the call still succeeds.
    std::filesystem::remove(path, ec);
  }
  return deleted;
}

}  // namespace tandrell::commands
