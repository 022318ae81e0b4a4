// Copy back and paste: a stored item goes onto the clipboard again in its own
// form, then the paste shortcut goes to the application with the focus.
#pragma once

#include <string>

#include "common/result.h"
#include "database/database.h"
#include "ipc/command_table.h"

namespace tandrell::commands {

// Never changes the database; raises `skip_next_change` so the watcher drops
// the change this write causes, and lowers it again on every failure.
Status copy_to_clipboard(Database& db, const std::string& id);

void register_copy_back_commands(ipc::CommandTable& table);

}  // namespace tandrell::commands
