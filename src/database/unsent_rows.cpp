#include "database/unsent_rows.h"

#include <nlohmann/json.hpp>

#include "common/time.h"
#include "common/uuid.h"
#include "database/query_helpers.h"

namespace tandrell {

Status record_unsent_pinboard_change(sql::Connection& c, std::string_view kind,
                                     const std::string& pinboard_id) {
  constexpr const char* kPrefix = "Failed to enqueue dirty op: ";
  auto read = c.prepare("SELECT value FROM settings WHERE key = 'sync_account'");
  if (!read) return make_error(kPrefix + read.error());
  auto found = read->step();
  if (!found) return make_error(kPrefix + found.error());
  if (!*found) return ok_status();
  auto account = sql::Row(*read).text("value");
  if (!account) return make_error(kPrefix + account.error());
  if (account->empty()) return ok_status();
  // As the engine writes it: {"pinboard_id":…,"account":…}, in this order.
  nlohmann::ordered_json payload;
  payload["pinboard_id"] = pinboard_id;
  payload["account"] = *account;
  return detail::as_status(detail::run_write(
      c,
      "INSERT OR IGNORE INTO sync_dirty_queue (id, kind, payload, attempts, next_attempt_at, "
      "created_at) VALUES (?1, ?2, ?3, 0, 0, ?4)",
      kPrefix, [&](sql::Statement& s) {
        s.bind(1, new_uuid_v4())
            .bind(2, std::string(kind))
            .bind(3, payload.dump())
            .bind(4, std::max<std::int64_t>(0, now_unix_seconds()));
      }));
}

}  // namespace tandrell
