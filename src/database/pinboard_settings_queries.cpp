/*
 * Implements the Database methods for settings, the pinboard list, moving an item to a pinboard,
 * and the telemetry row. Each method runs its SQL inside with_lock, which hands it the connection.
 * Any failure comes back as the library's error text preceded by a prefix naming the method. The
 * telemetry methods read only the first row of telemetry_settings. That row is created on demand:
 * by set_telemetry_enabled when its update changes nothing, or by get_or_create_anonymous_id when
 * no row exists.
 */
#include <fmt/format.h>

#include "common/uuid.h"
#include "database/database.h"
#include "database/query_helpers.h"

namespace tandrell {
namespace {

using detail::as_changed;
using detail::as_status;
using detail::run_write;

// Reads the first row's first column of a query without parameters.
template <class T, class Read>
Result<std::optional<T>> first_value(sql::Connection& c, const char* sql, std::string_view prefix,
                                     Read read) {
  auto stmt = c.prepare(sql);
  if (!stmt) return make_error(std::string(prefix) + stmt.error());
  auto row = stmt->step();
  if (!row) return make_error(std::string(prefix) + row.error());
  // A query that yields no row is not an error here: the caller gets an empty optional and chooses
  // its own default.
  if (!*row) return std::optional<T>{};
  sql::Row r(*stmt);
  auto v = read(r);
  if (!v) return make_error(std::string(prefix) + v.error());
  return std::optional<T>(std::move(*v));
}

}  // namespace

Result<std::optional<std::string>> Database::read_setting(const std::string& key) {
  return with_lock([&](sql::Connection& c) -> Result<std::optional<std::string>> {
    constexpr const char* prefix = "Failed to get setting: ";
    auto stmt = c.prepare("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return make_error(prefix + stmt.error());
    stmt->bind(1, key);
    auto row = stmt->step();
    if (!row) return make_error(prefix + row.error());
    // A key with no row gives an empty optional, so callers can tell a missing setting apart from
    // a stored empty value.
    if (!*row) return std::optional<std::string>{};
    auto v = sql::Row(*stmt).text("value");
    if (!v) return make_error(prefix + v.error());
    return std::optional<std::string>(std::move(*v));
  });
}

Status Database::update_setting(const std::string& key, const std::string& value) {
  return with_lock([&](sql::Connection& c) {
    // INSERT OR REPLACE keys on the settings primary key, so writing an existing key overwrites
    // its value instead of failing.
    return as_status(run_write(c, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                               "Failed to set setting: ",
                               [&](sql::Statement& s) { s.bind(1, key).bind(2, value); }));
  });
}

Result<std::vector<Pinboard>> Database::get_pinboards() {
  return with_lock([](sql::Connection& c) -> Result<std::vector<Pinboard>> {
    // kPinboardColumns must list exactly the columns pinboard_from_row reads. The rows come back
    // sorted by position, smallest first.
    auto stmt = c.prepare(fmt::format("SELECT {} FROM pinboards ORDER BY position ASC", kPinboardColumns));
    if (!stmt) return make_error("Failed to prepare query: " + stmt.error());
    std::vector<Pinboard> out;
    // Rows are produced while stepping, so a failing step is a collect error.
    for (;;) {
      auto row = stmt->step();
      if (!row) return make_error("Failed to collect pinboards: " + row.error());
      if (!*row) break;
      auto p = pinboard_from_row(*stmt);
      if (!p) return make_error("Failed to collect pinboards: " + p.error());
      out.push_back(std::move(*p));
    }
    return out;
  });
}

Result<bool> Database::set_item_pinboard(const std::string& item_id,
                                         const std::optional<std::string>& pinboard_id) {
  return with_lock([&](sql::Connection& c) {
    // The change stamp is never lower than the stored one plus one, even if the clock has gone
    // back; for example, stored 1000 and now 900 gives 1001. That keeps this change newer for
    // sync, and the 'pending' status queues the item for it. The result is false when no item has
    // item_id.
    return as_changed(run_write(
        c,
        "UPDATE clipboard_items SET pinboard_id = ?1, sync_status = 'pending', "
        "pinboard_changed_at = max(?3, coalesce(pinboard_changed_at, 0) + 1) WHERE id = ?2",
        "Failed to update item pinboard: ", [&](sql::Statement& s) {
          s.bind(1, pinboard_id).bind(2, item_id).bind(3, now_unix_millis());
        }));
  });
}

Result<bool> Database::get_telemetry_enabled() {
  return with_lock([](sql::Connection& c) -> Result<bool> {
    auto v = first_value<std::int32_t>(
        c, "SELECT telemetry_enabled FROM telemetry_settings LIMIT 1",
        "Failed to query telemetry_enabled: ",
        [](const sql::Row& r) { return r.int32("telemetry_enabled"); });
    if (!v) return std::move(v).take_error();
    // With no telemetry row, telemetry counts as enabled, matching the column default of 1. Any
    // nonzero stored value means enabled.
    return !v->has_value() || **v != 0;
  });
}

Status Database::set_telemetry_enabled(bool enabled) {
  return with_lock([&](sql::Connection& c) -> Status {
    auto n = run_write(c, "UPDATE telemetry_settings SET telemetry_enabled = ?1",
                       "Failed to update telemetry_enabled: ",
                       [&](sql::Statement& s) { s.bind(1, enabled); });
    if (!n) return std::move(n).take_error();
    // The update changed a row, so the setting is stored. Otherwise the table was empty, and a row
    // is inserted with a fresh anonymous id and the requested flag.
    if (*n > 0) return {};
    return as_status(run_write(
        c, "INSERT INTO telemetry_settings (anonymous_id, telemetry_enabled) VALUES (?1, ?2)",
        "Failed to insert telemetry_settings: ",
        [&](sql::Statement& s) { s.bind(1, new_uuid_v4()).bind(2, enabled); }));
  });
}

Result<std::optional<std::string>> Database::get_last_heartbeat_at() {
  return with_lock([](sql::Connection& c) -> Result<std::optional<std::string>> {
    auto v = first_value<std::optional<std::string>>(
        c, "SELECT last_heartbeat_at FROM telemetry_settings LIMIT 1",
        "Failed to query last_heartbeat_at: ",
        [](const sql::Row& r) { return r.opt_text("last_heartbeat_at"); });
    if (!v) return std::move(v).take_error();
    // Both "no row" and a NULL column collapse into the same empty result.
    if (!v->has_value()) return std::optional<std::string>{};
    return std::move(**v);
  });
}

Status Database::set_last_heartbeat_at(const std::string& last_heartbeat_at) {
  return with_lock([&](sql::Connection& c) {
    // With no telemetry row, this update changes nothing and still reports success, so the
    // heartbeat time is not kept.
    return as_status(run_write(c, "UPDATE telemetry_settings SET last_heartbeat_at = ?1",
                               "Failed to update last_heartbeat_at: ",
                               [&](sql::Statement& s) { s.bind(1, last_heartbeat_at); }));
  });
}

Result<std::string> Database::get_or_create_anonymous_id() {
  return with_lock([](sql::Connection& c) -> Result<std::string> {
    auto v = first_value<std::string>(c, "SELECT anonymous_id FROM telemetry_settings LIMIT 1",
                                      "Failed to query anonymous_id: ",
                                      [](const sql::Row& r) { return r.text("anonymous_id"); });
    if (!v) return std::move(v).take_error();
    if (v->has_value()) return std::move(**v);
    // The id is created only when no row exists. It is inserted with telemetry enabled, so later
    // calls return the stored id.
    std::string id = new_uuid_v4();
    auto n = run_write(
        c, "INSERT INTO telemetry_settings (anonymous_id, telemetry_enabled) VALUES (?1, 1)",
        "Failed to insert anonymous_id: ", [&](sql::Statement& s) { s.bind(1, id); });
    if (!n) return std::move(n).take_error();
    return id;
  });
}

}  // namespace tandrell
