/*
 * Binds the history, pinboard, statistics and wipe commands to their bodies, each run against the
 * Database held in AppState. The handlers only adapt parameters. Lists of items for history,
 * search and pinboard contents pass through for_display before they reach the page. Single items,
 * counts, flags and statistics go back as the bodies return them. Pinboard membership is set
 * directly through Database::set_item_pinboard.
 */
#include "commands/clipboard_commands.h"

#include "common/log.h"
#include "common/text.h"

namespace tandrell::commands {

using namespace ipc;

namespace {

// Lists go to the page for display: long texts cut (see
// clipboard_item_display_json); single items by id stay whole.
Result<Json> for_display(Result<std::vector<ClipboardItem>> items) {
  // A failed query passes its error through unchanged, so the page sees the failure instead of an
  // empty list.
  if (!items) return items.take_error();
  return clipboard_items_display_json(*items);
}

}  // namespace

void register_clipboard_commands(CommandTable& t) {
  t.add("get_clipboard_item", params(S, text("id")),
        [](AppState& s, std::string id) { return get_clipboard_item(*s.db, id); });
  t.add("get_clipboard_history", params(S, opt_size("limit"), opt_size("offset")),
        [](AppState& s, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
          // Both limit and offset may be absent; they are passed on as given, and
          // get_clipboard_history decides what absence means.
          return for_display(get_clipboard_history(*s.db, limit, offset));
        });
  t.add("search_clipboard", params(S, text("query"), opt_size("limit")),
        [](AppState& s, std::string query, std::optional<std::uint64_t> limit) {
          auto found = search_clipboard(*s.db, query, limit);
          // The query is the user's own text: only its size is written down.
          if (found)
            log_outf("[search] {} characters, {} found", utf8_length(query), found->size());
          // `found` is moved only after the log line has read its size. A failed search is
          // returned without any log line.
          return for_display(std::move(found));
        });
  t.add("update_item_title", params(S, text("id"), text("title")),
        [](AppState& s, std::string id, std::string title) {
          return update_item_title(*s.db, id, title);
        });
  t.add("toggle_favorite", params(S, text("id")),
        [](AppState& s, std::string id) { return toggle_favorite(*s.db, id); });
  t.add("delete_clipboard_item", params(S, text("id")),
        [](AppState& s, std::string id) { return delete_clipboard_item(*s.db, id); });
  t.add("clear_clipboard_history", params(S),
        [](AppState& s) { return clear_clipboard_history(*s.db); });
  t.add("clear_clipboard_history_items", params(S),
        [](AppState& s) { return clear_clipboard_history_items(*s.db); });
  t.add("get_image_data", params(S, text("id")),
        [](AppState& s, std::string id) { return get_image_data(*s.db, id); });

  // The ClipboardStats result is turned into JSON by the ReplyJson specialization declared in the
  // header.
  t.add("get_clipboard_stats", params(S), [](AppState& s) { return get_clipboard_stats(*s.db); });
  // With a list, only what it names goes: a join that drops this device's
  // copy of the account's data keeps what was copied while it looked.
  t.add("wipe_all_data", params(S, opt_text_list("itemIds"), opt_text_list("pinboardIds")),
        [](AppState& s, std::optional<std::vector<std::string>> items,
           std::optional<std::vector<std::string>> boards) {
          // Only when both lists are absent is everything wiped. An empty list that is present
          // counts as a list. For example, sending only pinboardIds turns the items into an empty
          // list, so only the named pinboards are deleted.
          if (!items && !boards) return wipe_all_data(*s.db);
          return wipe_listed_data(*s.db, items.value_or(std::vector<std::string>{}),
                                  boards.value_or(std::vector<std::string>{}));
        });

  t.add("get_pinboard", params(S, text("id")),
        [](AppState& s, std::string id) { return get_pinboard(*s.db, id); });
  t.add("create_pinboard", params(S, text("name"), opt_text("icon")),
        [](AppState& s, std::string name, std::optional<std::string> icon) {
          return create_pinboard(*s.db, name, icon);
        });
  t.add("update_pinboard", params(S, text("id"), text("name"), opt_text("icon")),
        [](AppState& s, std::string id, std::string name, std::optional<std::string> icon) {
          return update_pinboard(*s.db, id, name, icon);
        });
  t.add("delete_pinboard", params(S, text("id")),
        [](AppState& s, std::string id) { return delete_pinboard(*s.db, id); });
  t.add("reorder_pinboards", params(S, text_list("pinboardIds")),
        [](AppState& s, std::vector<std::string> ids) { return reorder_pinboards(*s.db, ids); });
  t.add("get_pinboard_items", params(S, text("pinboardId"), opt_size("limit")),
        [](AppState& s, std::string pinboard_id, std::optional<std::uint64_t> limit) {
          return for_display(get_pinboard_items(*s.db, pinboard_id, limit));
        });
  t.add("add_item_to_pinboard", params(S, text("itemId"), text("pinboardId")),
        [](AppState& s, std::string item_id, std::string pinboard_id) {
          // The pinboard id is required here, so this always puts the item on a board.
          return s.db->set_item_pinboard(item_id, pinboard_id);
        });
  t.add("remove_item_from_pinboard", params(S, text("itemId")),
        [](AppState& s, std::string item_id) { return s.db->set_item_pinboard(item_id, std::nullopt); });
  t.add("assign_to_pinboard", params(S, text("itemId"), opt_text("pinboardId")),
        [](AppState& s, std::string item_id, std::optional<std::string> pinboard_id) {
          // Either form is accepted: with pinboardId omitted this does the same as
          // remove_item_from_pinboard.
          return s.db->set_item_pinboard(item_id, pinboard_id);
        });
}

}  // namespace tandrell::commands
