// A local change that sync must send, written into the outbox in the same
// transaction as the change itself: a quit or a crash between the two would
// otherwise lose the change for every other device. Only while the history
// is in an account (the setting sync_account names it); the row names that
// account, byte for byte as the web UI's sync engine writes it, so the
// engine's own write of the same change finds this row.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "database/sqlite.h"

namespace tandrell {

// `kind`: pinboard_upsert or pinboard_delete; `pinboard_id`: what changed.
Status record_unsent_pinboard_change(sql::Connection& c, std::string_view kind,
                                     const std::string& pinboard_id);

// An item deleted here, by the user (a card's deletion, Clear history).
Status record_unsent_item_deletion(sql::Connection& c, const std::string& item_id);

// Runs `body` and the rows it records in one transaction.
template <class Body>
Status in_one_transaction(sql::Connection& c, Body&& body) {
  if (auto st = c.exec("BEGIN IMMEDIATE"); !st) return make_error("begin: " + st.error());
  Status st = body();
  if (!st) {
    (void)c.exec("ROLLBACK");
    return st;
  }
  if (auto done = c.exec("COMMIT"); !done) {
    (void)c.exec("ROLLBACK");
    return make_error("commit: " + done.error());
  }
  return ok_status();
}

}  // namespace tandrell
