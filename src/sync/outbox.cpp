/*
 * Keeps a database-backed outbox of pending operations: each has a kind word, an opaque payload,
 * an attempt count, the earliest time of its next attempt and its creation time. Callers enqueue
 * one or many payloads and get ids back, read either the entries due at the injected clock's time
 * or every entry, then remove those that were replayed or bump the attempt count of one that
 * failed, which moves its next attempt forward by the backoff. Every step runs under
 * Database::with_lock, and the batch calls wrap their loops in an immediate transaction that is
 * rolled back on failure.
 */
#include "sync/outbox.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/uuid.h"
#include "database/query_helpers.h"

namespace tandrell::sync {
namespace {

// The entry's kind column is the second one read; a word outside the four
// is reported the way any failed column conversion is.
Error unknown_kind_error(const std::string& word) {
  // Index 1 is the kind column in the select order (id, kind, payload, ...), so this error reads
  // like the other column errors from that row.
  return make_error("row: Conversion error from type Text at index: 1, unknown kind: " + word);
}

// One row in column order; the first column that cannot be read fails it.
Result<DirtyOp> read_dirty_op(const sql::Row& row) {
  auto fail = [](const std::string& e) { return make_error("row: " + e); };
  DirtyOp op;
  auto id = row.text("id");
  if (!id) return fail(id.error());
  auto kind = row.text("kind");
  if (!kind) return fail(kind.error());
  auto word = dirty_op_kind_from_word(*kind);
  if (!word) return unknown_kind_error(*kind);
  auto payload = row.text("payload");
  if (!payload) return fail(payload.error());
  auto attempts = row.int64("attempts");
  if (!attempts) return fail(attempts.error());
  auto next = row.int64("next_attempt_at");
  if (!next) return fail(next.error());
  auto created = row.int64("created_at");
  if (!created) return fail(created.error());
  // The row is built only after all six columns have been read, so a partly readable row never
  // yields a DirtyOp.
  return DirtyOp{std::move(*id), *word, std::move(*payload), *attempts, *next, *created};
}

}  // namespace

std::int64_t system_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives a negative count, which is clamped to 0 so stored times are
  // never negative.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::int64_t outbox_backoff_seconds(std::int64_t attempts_before) {
  // The shift is attempts_before + 1 clamped to 0..4, so the base 60 is doubled one to four times.
  const std::int64_t shift = std::clamp<std::int64_t>(attempts_before + 1, 0, 4);
  // Worked values: 0 earlier attempts gives 60 << 1 = 120; 1 gives 240; 2 gives 480; 3 gives 60 <<
  // 4 = 960, capped to 600. Any larger count also gives 600, and a negative count gives 60.
  return std::min<std::int64_t>(60 * (std::int64_t{1} << shift), 600);
}

Result<std::string> dirty_queue_enqueue(Database& db, const UnixClock& now, const std::string& kind,
                                        const std::string& payload) {
  // The kind is checked before the lock is taken, so an unknown word never reaches the database.
  if (!dirty_op_kind_from_word(kind)) return make_error("unknown dirty op kind: " + kind);
  return db.with_lock([&](sql::Connection& c) -> Result<std::string> {
    const std::string id = new_uuid_v4();
    // The new row starts with 0 attempts and next_attempt_at 0, so it is due at once. When the
    // insert is ignored, no row is added and the read-back below finds the row that already holds
    // this kind and payload.
    auto inserted = detail::run_write(
        c,
        "INSERT OR IGNORE INTO sync_dirty_queue (id, kind, payload, attempts, next_attempt_at, "
        "created_at) VALUES (?1, ?2, ?3, 0, 0, ?4)",
        "Failed to enqueue dirty op: ", [&](sql::Statement& s) {
          // A negative clock reading is stored as creation time 0.
          s.bind(1, id).bind(2, kind).bind(3, payload).bind(4, std::max<std::int64_t>(0, now()));
        });
    if (!inserted) return inserted.take_error();

    // An entry that was already there keeps its id and its schedule.
    constexpr const char* kReadBack = "Failed to read back enqueued op id: ";
    // Reading by kind and payload, not by the fresh uuid, returns the stored id whether this call
    // inserted the row or the insert was ignored.
    auto stmt = c.prepare("SELECT id FROM sync_dirty_queue WHERE kind = ?1 AND payload = ?2");
    if (!stmt) return make_error(kReadBack + stmt.error());
    stmt->bind(1, kind).bind(2, payload);
    auto row = stmt->step();
    if (!row) return make_error(kReadBack + row.error());
    // No row here means the insert neither added nor matched a row; that is reported as an error
    // rather than returning the unused uuid.
    if (!*row) return make_error(std::string(kReadBack) + "Query returned no rows");
    auto found = sql::Row(*stmt).text("id");
    if (!found) return make_error(kReadBack + found.error());
    return std::move(*found);
  });
}

namespace {

// Every entry whose next attempt is due by `until`, oldest first.
Result<std::vector<DirtyOp>> ops_due_by(Database& db, std::int64_t until) {
  return db.with_lock([&](sql::Connection& c) -> Result<std::vector<DirtyOp>> {
    auto stmt = c.prepare(
        "SELECT id, kind, payload, attempts, next_attempt_at, created_at FROM sync_dirty_queue "
        "WHERE next_attempt_at <= ?1 ORDER BY created_at ASC, rowid ASC");
    if (!stmt) return make_error("prepare: " + stmt.error());
    stmt->bind(1, until);
    std::vector<DirtyOp> ops;
    while (true) {
      auto more = stmt->step();
      if (!more) return make_error("row: " + more.error());
      if (!*more) break;
      auto op = read_dirty_op(sql::Row(*stmt));
      if (!op) return op.take_error();
      ops.push_back(std::move(*op));
    }
    return ops;
  });
}

}  // namespace

Result<std::vector<std::string>> dirty_queue_enqueue_ops(Database& db, const UnixClock& now,
                                                         const std::string& kind,
                                                         const std::vector<std::string>& payloads) {
  if (!dirty_op_kind_from_word(kind)) return make_error("unknown dirty op kind: " + kind);
  return db.with_lock([&](sql::Connection& c) -> Result<std::vector<std::string>> {
    // BEGIN IMMEDIATE takes the write lock before the first insert, so the whole batch is written
    // together or not at all.
    if (auto st = c.exec("BEGIN IMMEDIATE"); !st) return make_error("Failed to enqueue dirty op: " + st.error());
    // Every failure after BEGIN goes through here, which rolls back so no half-written batch stays
    // and no transaction is left open on the connection.
    auto fail = [&](std::string e) -> Result<std::vector<std::string>> {
      (void)c.exec("ROLLBACK");
      return make_error(std::move(e));
    };
    auto insert = c.prepare(
        "INSERT OR IGNORE INTO sync_dirty_queue (id, kind, payload, attempts, next_attempt_at, "
        "created_at) VALUES (?1, ?2, ?3, 0, 0, ?4)");
    auto read = c.prepare("SELECT id FROM sync_dirty_queue WHERE kind = ?1 AND payload = ?2");
    if (!insert) return fail("Failed to enqueue dirty op: " + insert.error());
    if (!read) return fail("Failed to read back enqueued op id: " + read.error());
    // One clock reading is shared by the whole batch, so all its entries get the same creation
    // time and keep payload order through the rowid tie-break.
    const std::int64_t at = std::max<std::int64_t>(0, now());
    std::vector<std::string> ids;
    ids.reserve(payloads.size());
    for (const auto& payload : payloads) {
      insert->bind(1, new_uuid_v4()).bind(2, kind).bind(3, payload).bind(4, at);
      if (auto n = insert->execute(); !n) return fail("Failed to enqueue dirty op: " + n.error());
      // Each statement is reset before it is bound and run again for the next payload; the
      // returned ids follow payload order, and a payload listed twice yields the same id twice.
      insert->reset();
      read->bind(1, kind).bind(2, payload);
      auto row = read->step();
      if (!row) return fail("Failed to read back enqueued op id: " + row.error());
      if (!*row) return fail("Failed to read back enqueued op id: Query returned no rows");
      auto id = sql::Row(*read).text("id");
      if (!id) return fail("Failed to read back enqueued op id: " + id.error());
      ids.push_back(std::move(*id));
      read->reset();
    }
    // A failed COMMIT also goes through fail, so the transaction is rolled back and none of the
    // batch is kept.
    if (auto st = c.exec("COMMIT"); !st) return fail("Failed to enqueue dirty op: " + st.error());
    return ids;
  });
}

Result<std::vector<DirtyOp>> dirty_queue_due_ops(Database& db, const UnixClock& now) {
  // Entries whose next_attempt_at is at or before the current time are due; fresh entries, stored
  // with 0, always qualify.
  return ops_due_by(db, std::max<std::int64_t>(0, now()));
}

Result<std::vector<DirtyOp>> dirty_queue_ops(Database& db) {
  // The largest int64 bound makes every stored entry qualify, whether due or waiting.
  return ops_due_by(db, std::numeric_limits<std::int64_t>::max());
}

// Deleting an id that is not present still returns success, because the affected row count is not
// checked.
Status dirty_queue_remove(Database& db, const std::string& id) {
  return db.with_lock([&](sql::Connection& c) {
    return detail::as_status(
        detail::run_write(c, "DELETE FROM sync_dirty_queue WHERE id = ?1",
                          "delete: ", [&](sql::Statement& s) { s.bind(1, id); }));
  });
}

Status dirty_queue_remove_ops(Database& db, const std::vector<std::string>& ids) {
  return db.with_lock([&](sql::Connection& c) -> Status {
    // One transaction around all the deletes; a failed delete rolls back the ones before it, so
    // the set is removed whole or not at all.
    if (auto st = c.exec("BEGIN IMMEDIATE"); !st) return make_error("delete: " + st.error());
    auto del = c.prepare("DELETE FROM sync_dirty_queue WHERE id = ?1");
    if (!del) {
      (void)c.exec("ROLLBACK");
      return make_error("delete: " + del.error());
    }
    for (const auto& id : ids) {
      del->bind(1, id);
      if (auto n = del->execute(); !n) {
        (void)c.exec("ROLLBACK");
        return make_error("delete: " + n.error());
      }
      del->reset();
    }
    if (auto st = c.exec("COMMIT"); !st) {
      (void)c.exec("ROLLBACK");
      return make_error("delete: " + st.error());
    }
    return ok_status();
  });
}

Status dirty_queue_bump_attempt(Database& db, const UnixClock& now, const std::string& id) {
  return db.with_lock([&](sql::Connection& c) -> Status {
    // The lock is held from the read to the write, so the wait follows the
    // attempts the row had just before this bump.
    auto read = c.prepare("SELECT attempts FROM sync_dirty_queue WHERE id = ?1");
    if (!read) return make_error("update attempt: " + read.error());
    read->bind(1, id);
    auto found = read->step();
    if (!found) return make_error("update attempt: " + found.error());
    // An unknown id is reported before any write, with the id in the message.
    if (!*found) return make_error("dirty op not found: " + id);
    auto attempts = sql::Row(*read).int64("attempts");
    if (!attempts) return make_error("update attempt: " + attempts.error());
    read->reset();
    // The backoff uses the attempt count read before this bump. Example: attempts 2 at time 1000
    // gives next 1000 + 480 = 1480, and attempts becomes 3.
    const std::int64_t next = std::max<std::int64_t>(0, now()) + outbox_backoff_seconds(*attempts);
    auto changed = detail::run_write(
        c, "UPDATE sync_dirty_queue SET attempts = ?1, next_attempt_at = ?2 WHERE id = ?3",
        "update attempt: ", [&](sql::Statement& s) {
          s.bind(1, *attempts + 1).bind(2, next).bind(3, id);
        });
    if (!changed) return changed.take_error();
    // Zero changed rows means the row disappeared between the read and the write; it is reported
    // the same way as an unknown id.
    if (*changed == 0) return make_error("dirty op not found: " + id);
    return ok_status();
  });
}

// The clock is copied into each command's lambda, so every time-dependent command uses the clock
// given here, which tests replace.
void register_outbox_commands(ipc::CommandTable& t, UnixClock now) {
  using namespace ipc;
  t.add("dirty_queue_enqueue", params(S, text("kind"), text("payload")),
        [now](AppState& s, std::string kind, std::string payload) {
          return dirty_queue_enqueue(*s.db, now, kind, payload);
        });
  t.add("dirty_queue_enqueue_ops", params(S, text("kind"), text_list("payloads")),
        [now](AppState& s, std::string kind, std::vector<std::string> payloads) {
          return dirty_queue_enqueue_ops(*s.db, now, kind, payloads);
        });
  t.add("dirty_queue_due_ops", params(S),
        [now](AppState& s) { return dirty_queue_due_ops(*s.db, now); });
  t.add("dirty_queue_ops", params(S), [](AppState& s) { return dirty_queue_ops(*s.db); });
  t.add("dirty_queue_remove", params(S, text("id")),
        [](AppState& s, std::string id) { return dirty_queue_remove(*s.db, id); });
  t.add("dirty_queue_remove_ops", params(S, text_list("ids")),
        [](AppState& s, std::vector<std::string> ids) { return dirty_queue_remove_ops(*s.db, ids); });
  t.add("dirty_queue_bump_attempt", params(S, text("id")),
        [now](AppState& s, std::string id) { return dirty_queue_bump_attempt(*s.db, now, id); });
}

}  // namespace tandrell::sync
