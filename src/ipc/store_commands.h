// Commands whose bodies are history-store operations as they stand:
// get_pinboards and the sync support commands, and the clipboard's text.
#pragma once

#include "ipc/command_table.h"

namespace tandrell::ipc {

// get_pinboards, get_clipboard_count, get_pending_sync_items,
// mark_item_synced, adopt_server_id, get_item_by_hash, update_item_timestamp,
// clear_pinboards_only, delete_synced_pinboard, and get_clipboard.
void register_store_commands(CommandTable& table);

// Every command that the core libraries hold (those of the platform layer
// register themselves on top).
void register_core_commands(CommandTable& table);

}  // namespace tandrell::ipc
