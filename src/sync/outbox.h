// The sync outbox: cloud changes the web UI could not deliver at once, kept
// in sync_dirty_queue until a replay succeeds. The core never reads a
// payload; it keeps one entry per kind and payload and spaces the retries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "database/database.h"
#include "ipc/command_table.h"

namespace tandrell::sync {

// Whole Unix seconds; a clock set before 1970 reads 0.
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_seconds();

// The wait after a failed replay: 120, 240, 480, then 600 seconds for good.
std::int64_t outbox_backoff_seconds(std::int64_t attempts_before);

Result<std::string> dirty_queue_enqueue(Database& db, const UnixClock& now, const std::string& kind,
                                        const std::string& payload);
// Several entries of one kind in one transaction (a cleared history's
// deletions); their ids in the order of the payloads.
Result<std::vector<std::string>> dirty_queue_enqueue_ops(Database& db, const UnixClock& now,
                                                         const std::string& kind,
                                                         const std::vector<std::string>& payloads);
// Every entry due now, oldest first.
Result<std::vector<DirtyOp>> dirty_queue_due_ops(Database& db, const UnixClock& now);
// Every entry, due or waiting, oldest first: what this device has not sent.
Result<std::vector<DirtyOp>> dirty_queue_ops(Database& db);
Status dirty_queue_remove(Database& db, const std::string& id);
// Several at once, in one transaction: a replay of many settled changes
// writes the file once, not once for each.
Status dirty_queue_remove_ops(Database& db, const std::vector<std::string>& ids);
Status dirty_queue_bump_attempt(Database& db, const UnixClock& now, const std::string& id);

// The outbox commands; tests pass a clock of their own.
void register_outbox_commands(ipc::CommandTable& table, UnixClock now = system_unix_seconds);

}  // namespace tandrell::sync
