/*
 * Writes one row into sync_dirty_queue for a local change, but only when the settings table holds
 * a non-empty sync_account value; otherwise each call succeeds without writing. Both public
 * functions go through record_unsent, which reads the account, builds a payload holding the
 * subject id and the account, and inserts it under a fresh random id with zero attempts and a next
 * attempt time of zero.
 */
#include "database/unsent_rows.h"

#include <nlohmann/json.hpp>

#include "common/time.h"
#include "common/uuid.h"
#include "database/query_helpers.h"

namespace tandrell {

namespace {

// `subject`: the payload's first member, as the engine names it.
Status record_unsent(sql::Connection& c, std::string_view kind, const char* subject,
                     const std::string& id) {
  constexpr const char* kPrefix = "Failed to enqueue dirty op: ";
  auto read = c.prepare("SELECT value FROM settings WHERE key = 'sync_account'");
  if (!read) return make_error(kPrefix + read.error());
  auto found = read->step();
  if (!found) return make_error(kPrefix + found.error());
  // No sync_account row means the history is in no account, so there is nothing to queue and that
  // is not an error.
  if (!*found) return ok_status();
  auto account = sql::Row(*read).text("value");
  if (!account) return make_error(kPrefix + account.error());
  if (account->empty()) return ok_status();
  // As the engine writes it: {"<subject>":…,"account":…}, in this order.
  nlohmann::ordered_json payload;
  payload[subject] = id;
  payload["account"] = *account;
  return detail::as_status(detail::run_write(
      c,
      "INSERT OR IGNORE INTO sync_dirty_queue (id, kind, payload, attempts, next_attempt_at, "
      "created_at) VALUES (?1, ?2, ?3, 0, 0, ?4)",
      kPrefix, [&](sql::Statement& s) {
        // The random id means the row is always new, so OR IGNORE here only absorbs other
        // constraint conflicts; created_at is clamped so a clock before the epoch stores 0.
        s.bind(1, new_uuid_v4())
            .bind(2, std::string(kind))
            .bind(3, payload.dump())
            .bind(4, std::max<std::int64_t>(0, now_unix_seconds()));
      }));
}

}  // namespace

Status record_unsent_pinboard_change(sql::Connection& c, std::string_view kind,
                                     const std::string& pinboard_id) {
  return record_unsent(c, kind, "pinboard_id", pinboard_id);
}

Status record_unsent_item_deletion(sql::Connection& c, const std::string& item_id) {
  return record_unsent(c, "item_delete", "item_id", item_id);
}

}  // namespace tandrell
