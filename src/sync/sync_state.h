// What the sync engine keeps of its own between runs that grows with the
// history: confirmed deletions, files still to fetch, items waiting for their
// pinboard, where dropped items were copied. Each fact is one row of a named
// list, written once when it changes, never the whole list at once. The core
// never reads a value; it keeps the newest rows of a list up to a bound the
// caller gives.
//
// Errors: a failed statement is reported with the step's text and the
// database's; a list name or key that is empty or too long is refused before
// the database is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "database/database.h"
#include "ipc/command_table.h"

namespace tandrell::sync {

struct StateEntry {
  std::string key;
  std::string value;
};

// Writes the entries in one transaction (a key already listed takes the new
// value and counts as the newest); with `keep`, the oldest rows past it go.
Status sync_state_put(Database& db, const std::string& list, const std::vector<StateEntry>& entries,
                      std::optional<std::uint64_t> keep);
Status sync_state_remove(Database& db, const std::string& list, const std::vector<std::string>& keys);
// Oldest first.
Result<std::vector<StateEntry>> sync_state_list(Database& db, const std::string& list);
Status sync_state_clear(Database& db, const std::string& list);

void register_sync_state_commands(ipc::CommandTable& table);

}  // namespace tandrell::sync
