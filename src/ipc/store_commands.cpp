/*
 * Registers the history-store commands and gathers every core command into one table. Each entry
 * pairs a command name with a parameter list built from params, text and opt_size, and a body.
 * Most bodies forward the parsed arguments to the store on AppState. The exception is
 * get_clipboard, which reads the system clipboard. register_core_commands calls each group's
 * registration in a fixed sequence on the same table, with this file's group third.
 */
#include "ipc/store_commands.h"

#include "clipboard/capture/clipboard_io.h"
#include "commands/clipboard_commands.h"
#include "commands/copy_back_commands.h"
#include "commands/drag_out_commands.h"
#include "commands/sync_commands.h"
#include "shell/shell_commands.h"
#include "sync/credentials.h"
#include "sync/outbox.h"
#include "sync/sync_state.h"

namespace tandrell::ipc {

void register_store_commands(CommandTable& t) {
  t.add("get_pinboards", params(S), [](AppState& s) { return s.db->get_pinboards(); });
  t.add("get_clipboard_count", params(S), [](AppState& s) { return s.db->get_clipboard_count(); });
  t.add("get_pending_sync_items", params(S),
        [](AppState& s) { return s.db->get_pending_sync_items(); });
  // With the change times the push sent, the item is marked only when it
  // still carries them.
  t.add("mark_item_synced",
        params(S, text("id"), opt_size("titleChangedAt"), opt_size("favoriteChangedAt"),
               opt_size("pinboardChangedAt")),
        [](AppState& s, std::string id, std::optional<std::uint64_t> title,
           std::optional<std::uint64_t> favorite, std::optional<std::uint64_t> pinboard) {
          // With no change time given at all, the item is marked without any condition on its
          // change times.
          if (!title && !favorite && !pinboard) return s.db->mark_item_synced(id);
          const auto at = [](const std::optional<std::uint64_t>& t) {
            // Change times arrive unsigned. A value past INT64_MAX is capped there, so the cast
            // never turns negative, and an absent time becomes 0. For example, title 5 with the
            // other two absent passes {5, 0, 0}.
            return static_cast<std::int64_t>(std::min<std::uint64_t>(t.value_or(0), INT64_MAX));
          };
          return s.db->mark_item_synced(id, {at(title), at(favorite), at(pinboard)});
        });
  t.add("adopt_server_id", params(S, text("localId"), text("serverId")),
        [](AppState& s, std::string local_id, std::string server_id) {
          return s.db->adopt_server_id(local_id, server_id);
        });
  t.add("get_item_by_hash", params(S, text("hash")),
        [](AppState& s, std::string hash) { return s.db->get_item_by_hash(hash); });
  t.add("update_item_timestamp", params(S, text("id"), text("createdAt")),
        [](AppState& s, std::string id, std::string created_at) {
          return s.db->update_item_timestamp(id, created_at);
        });
  t.add("clear_pinboards_only", params(S),
        [](AppState& s) { return s.db->clear_pinboards_only(); });
  t.add("delete_synced_pinboard", params(S, text("id")),
        [](AppState& s, std::string id) { return s.db->delete_synced_pinboard(id); });
  // No text, an empty text and an unreadable clipboard all look the same here.
  t.add("get_clipboard", params(), []() -> Result<std::string> {
    // The clipboard is read on whatever thread runs this command. An empty text is refused just
    // like a missing one, so a success always carries at least one character.
    auto text = read_clipboard_text();
    if (!text || text->empty()) return make_error("No text in clipboard");
    return std::move(*text);
  });
}

// Each group adds its commands to the same table in the order below, so a later group registers
// after every earlier one.
void register_core_commands(CommandTable& table) {
  shell::register_shell_commands(table);
  shell::register_settings_commands(table);
  register_store_commands(table);
  commands::register_clipboard_commands(table);
  commands::register_copy_back_commands(table);
  sync::register_outbox_commands(table);
  sync::register_sync_state_commands(table);
  commands::register_sync_commands(table);
  sync::register_credential_commands(table);
  commands::register_drag_out_commands(table);
}

}  // namespace tandrell::ipc
