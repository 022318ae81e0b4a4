/*
 * Stores named lists of key/value rows for the sync engine in one database table, where a row's
 * rowid order gives its age within its list. Writes check the list name and every key and value
 * size before touching the database, then run under Database::with_lock inside one transaction.
 * sync_state_put rewrites each key as a new row and can trim the list to its newest rows. Listing
 * returns rows oldest first, and the registered commands map keys, values and an optional keep
 * count onto these calls.
 */
#include "sync/sync_state.h"

#include <algorithm>
#include <cstdint>

#include "database/json_forms.h"
#include "database/query_helpers.h"
#include "database/unsent_rows.h"

namespace tandrell::sync {
namespace {

// List names must be 1 to 64 bytes and keys 1 to 256 bytes; the checks count bytes, not
// characters.
constexpr std::size_t kMaxListName = 64;
constexpr std::size_t kMaxKey = 256;
// A value is an id, a short record or a small icon: one that is larger is a
// caller's fault, not something to keep.
constexpr std::size_t kMaxValue = 1 << 20;

Status check_list(const std::string& list) {
  if (list.empty() || list.size() > kMaxListName) return make_error("invalid sync state list: " + list);
  return ok_status();
}

}  // namespace

Status sync_state_put(Database& db, const std::string& list, const std::vector<StateEntry>& entries,
                      std::optional<std::uint64_t> keep) {
  if (auto st = check_list(list); !st) return st;
  for (const auto& e : entries) {
    // Every entry is checked before the lock is taken, so one bad entry refuses the whole call and
    // writes nothing.
    if (e.key.empty() || e.key.size() > kMaxKey) return make_error("invalid sync state key");
    if (e.value.size() > kMaxValue) return make_error("sync state value too large: " + e.key);
  }
  return db.with_lock([&](sql::Connection& c) {
    // Deletes and inserts for all entries share one transaction, so a failure partway through
    // leaves the list as it was.
    return in_one_transaction(c, [&]() -> Status {
      // Deleted first, so a key written again is the newest of its list.
      auto del = c.prepare("DELETE FROM sync_state WHERE list = ?1 AND key = ?2");
      auto ins = c.prepare("INSERT INTO sync_state (list, key, value) VALUES (?1, ?2, ?3)");
      if (!del) return make_error("put: " + del.error());
      if (!ins) return make_error("put: " + ins.error());
      // The delete and insert run in entry order, so a key listed twice in one call ends with the
      // last value and the newest rowid.
      for (const auto& e : entries) {
        del->bind(1, list).bind(2, e.key);
        if (auto n = del->execute(); !n) return make_error("put: " + n.error());
        del->reset();
        ins->bind(1, list).bind(2, e.key).bind(3, e.value);
        if (auto n = ins->execute(); !n) return make_error("put: " + n.error());
        ins->reset();
      }
      // Without keep, no row is trimmed and the list may grow without bound.
      if (!keep) return ok_status();
      // Keeps the keep rows with the highest rowid in this list and deletes the rest. Example:
      // five rows and keep 3 leaves the three most recently written. A keep of 0 gives LIMIT 0,
      // which deletes every row of the list, the ones just written included.
      return detail::as_status(detail::run_write(
          c,
          "DELETE FROM sync_state WHERE list = ?1 AND rowid NOT IN (SELECT rowid FROM sync_state "
          "WHERE list = ?1 ORDER BY rowid DESC LIMIT ?2)",
          "put: ", [&](sql::Statement& s) {
            // A keep above INT64_MAX is lowered to INT64_MAX before binding, since the bound
            // parameter is a signed 64-bit integer.
            s.bind(1, list).bind(2, static_cast<std::int64_t>(
                                        std::min<std::uint64_t>(*keep, std::uint64_t{INT64_MAX})));
          }));
    });
  });
}

// Keys are not checked here; an empty or unknown key deletes nothing and is not an error.
Status sync_state_remove(Database& db, const std::string& list, const std::vector<std::string>& keys) {
  if (auto st = check_list(list); !st) return st;
  return db.with_lock([&](sql::Connection& c) {
    return in_one_transaction(c, [&]() -> Status {
      auto del = c.prepare("DELETE FROM sync_state WHERE list = ?1 AND key = ?2");
      if (!del) return make_error("remove: " + del.error());
      for (const auto& key : keys) {
        del->bind(1, list).bind(2, key);
        if (auto n = del->execute(); !n) return make_error("remove: " + n.error());
        del->reset();
      }
      return ok_status();
    });
  });
}

Result<std::vector<StateEntry>> sync_state_list(Database& db, const std::string& list) {
  if (auto st = check_list(list); !st) return st.take_error();
  return db.with_lock([&](sql::Connection& c) -> Result<std::vector<StateEntry>> {
    // Ascending rowid puts the rows in the order they were last written, oldest first.
    auto stmt = c.prepare("SELECT key, value FROM sync_state WHERE list = ?1 ORDER BY rowid");
    if (!stmt) return make_error("list: " + stmt.error());
    stmt->bind(1, list);
    std::vector<StateEntry> out;
    for (;;) {
      auto more = stmt->step();
      if (!more) return make_error("list: " + more.error());
      if (!*more) break;
      sql::Row row(*stmt);
      auto key = row.text("key");
      auto value = row.text("value");
      if (!key) return make_error("list: " + key.error());
      if (!value) return make_error("list: " + value.error());
      out.push_back({std::move(*key), std::move(*value)});
    }
    return out;
  });
}

Status sync_state_clear(Database& db, const std::string& list) {
  if (auto st = check_list(list); !st) return st;
  return db.with_lock([&](sql::Connection& c) {
    return detail::as_status(detail::run_write(c, "DELETE FROM sync_state WHERE list = ?1",
                                               "clear: ", [&](sql::Statement& s) { s.bind(1, list); }));
  });
}

void register_sync_state_commands(ipc::CommandTable& t) {
  using namespace ipc;
  t.add("sync_state_put",
        params(S, text("list"), text_list("keys"), text_list("values"), opt_size("keep")),
        [](AppState& s, std::string list, std::vector<std::string> keys,
           std::vector<std::string> values, std::optional<std::uint64_t> keep) -> Status {
          // Keys and values are paired by position, so lists of different lengths are refused
          // before any entry is built.
          if (keys.size() != values.size()) return make_error("keys and values differ in number");
          std::vector<StateEntry> entries;
          entries.reserve(keys.size());
          for (std::size_t n = 0; n < keys.size(); ++n) {
            entries.push_back({std::move(keys[n]), std::move(values[n])});
          }
          return sync_state_put(*s.db, list, entries, keep);
        });
  t.add("sync_state_remove", params(S, text("list"), text_list("keys")),
        [](AppState& s, std::string list, std::vector<std::string> keys) {
          return sync_state_remove(*s.db, list, keys);
        });
  t.add("sync_state_list", params(S, text("list")),
        [](AppState& s, std::string list) -> Result<Json> {
          auto entries = sync_state_list(*s.db, list);
          if (!entries) return entries.take_error();
          Json out = Json::array();
          // Each row becomes an object with "key" and "value" fields, in the same oldest-first
          // order.
          for (auto& e : *entries) out.push_back({{"key", std::move(e.key)}, {"value", std::move(e.value)}});
          return out;
        });
  t.add("sync_state_clear", params(S, text("list")),
        [](AppState& s, std::string list) { return sync_state_clear(*s.db, list); });
}

}  // namespace tandrell::sync
