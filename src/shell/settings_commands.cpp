// Settings commands that need nothing but the history database.
#include "shell/shell_commands.h"

namespace tandrell::shell {
namespace {

using namespace ipc;

// Reads the eight keys in order; the first failing read ends the command.
Result<AppSettings> get_settings(Database& db) {
  // Keys with no stored value keep the defaults of a fresh AppSettings.
  AppSettings s;
  auto text_setting = [&](const char* key, std::string& field) -> Status {
    auto v = db.read_setting(key);
    if (!v.ok()) return v.take_error();
    // The read yields an optional; only a stored value overwrites the default.
    if (*v) field = **v;
    return ok_status();
  };
  auto flag_setting = [&](const char* key, bool& field) -> Status {
    auto v = db.read_setting(key);
    if (!v.ok()) return v.take_error();
    // Only the exact text "true" gives true; any other stored text, "1" or "True" included, gives
    // false.
    if (*v) field = (**v == "true");
    return ok_status();
  };
  // Short-circuits: a failed read leaves the later keys unread.
  Status st = text_setting("shortcut", s.shortcut);
  if (st.ok()) st = flag_setting("start_hidden", s.start_hidden);
  if (st.ok()) st = text_setting("theme", s.theme);
  if (st.ok()) st = flag_setting("show_menu_bar_icon", s.show_menu_bar_icon);
  if (st.ok()) st = flag_setting("tutorial_completed", s.tutorial_completed);
  if (st.ok()) st = text_setting("card_size", s.card_size);
  if (st.ok()) st = text_setting("tab_size", s.tab_size);
  if (st.ok()) st = text_setting("clip_font_size", s.clip_font_size);
  if (!st.ok()) return st.take_error();
  return s;
}

}  // namespace

// Each handler passes its arguments to the database unchanged; update_setting accepts any key,
// including ones get_settings never reads.
void register_settings_commands(CommandTable& t) {
  t.add("get_setting", params(S, text("key")),
        [](AppState& s, std::string key) { return s.db->read_setting(key); });
  t.add("get_settings", params(S), [](AppState& s) { return get_settings(*s.db); });
  t.add("update_setting", params(S, text("key"), text("value")),
        [](AppState& s, std::string key, std::string value) {
          return s.db->update_setting(key, value);
        });
  t.add("mark_tutorial_completed", params(S),
        [](AppState& s) { return s.db->update_setting("tutorial_completed", "true"); });
  t.add("get_telemetry_enabled", params(S),
        [](AppState& s) { return s.db->get_telemetry_enabled(); });
  t.add("set_telemetry_enabled", params(S, flag("enabled")),
        [](AppState& s, bool enabled) { return s.db->set_telemetry_enabled(enabled); });
}

}  // namespace tandrell::shell
