/*
 * Fills the command table with the sync commands. Each t.add call gives a command name, the named
 * parameters decoded from the request, and a lambda that receives them in that order and forwards
 * them to a body. Record commands go to the Database or to the synced-item functions. File
 * commands take only a path or bytes. The link-thumbnail command hands its work to the preview
 * pool.
 */
#include "commands/sync_commands.h"

#include "clipboard/og/link_preview_pool.h"

namespace tandrell::commands {

using namespace ipc;

void register_sync_commands(CommandTable& t) {
  t.add("insert_synced_item", params(S, item("item")),
        [](AppState& s, ClipboardItem i) { return insert_synced_item(*s.db, std::move(i)); });
  t.add("update_synced_item", params(S, item("item")),
        [](AppState& s, ClipboardItem i) { return update_synced_item(*s.db, std::move(i)); });
  t.add("delete_synced_item", params(S, text("id")),
        [](AppState& s, std::string id) { return delete_synced_item(*s.db, id); });
  t.add("insert_synced_pinboard", params(S, pinboard("pinboard")),
        [](AppState& s, Pinboard p) { return s.db->insert_synced_pinboard_row(p); });
  t.add("update_synced_pinboard", params(S, pinboard("pinboard")),
        [](AppState& s, Pinboard p) { return s.db->update_synced_pinboard_row(p); });
  t.add("get_sync_eligible_items", params(S),
        [](AppState& s) {
          // The eligible set is bounded by the app's history and per-pinboard sync limits.
          return s.db->list_sync_eligible_items(s.sync_limits.history, s.sync_limits.per_pinboard);
        });
  t.add("detect_content_for_item", params(S, text("id")),
        [](AppState& s, std::string id) { return detect_content_for_item(*s.db, id); });

  t.add("get_file_size", params(text("path")),
        [](std::string path) { return get_file_size(path); });
  t.add("read_image_file", params(text("path")),
        [](std::string path) { return read_image_file(path); });
  // name is optional; when it is absent, synced_file_name builds the file name from id and ext.
  t.add("save_synced_file", params(S, text("id"), bytes("data"), text("ext"), opt_text("name")),
        [](AppState& s, std::string id, std::vector<std::uint8_t> data, std::string ext,
           std::optional<std::string> name) { return save_synced_file(*s.db, id, data, ext, name); });
  t.add("retry_store_file_for_item", params(S, text("itemId"), text("sourcePath")),
        [](AppState& s, std::string item_id, std::string source_path) {
          return retry_store_file_for_item(*s.db, item_id, source_path);
        });
  t.add("generate_thumbnail_for_file", params(text("path")),
        [](std::string path) { return generate_thumbnail_for_file(path); });
  t.add("regenerate_image_thumbnail_png", params(text("path")),
        [](std::string path) { return regenerate_image_thumbnail_png(path); });

  // Replies at once; the preview goes through the same bounded workers as a
  // copied link's, and its event reaches the page later (or never, when the
  // page yields no preview). The link is another device's: no request of it
  // may reach a non-public address.
  t.add("fetch_link_thumbnail", params(S, A, text("id"), text("url")),
        [](AppState& s, platform::AppHandle*, std::string id, std::string url) {
          // Without a preview pool the command does nothing, and it still replies.
          if (s.link_previews)
            s.link_previews->submit(std::move(id), std::move(url), og::PreviewRoad::Synced);
        });
}

}  // namespace tandrell::commands
