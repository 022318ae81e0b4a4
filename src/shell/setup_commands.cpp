/*
 * Registers the four setup commands, each a thin wrapper: the shortcut and tray commands call the
 * functions in shortcut.cpp, and the tutorial seed writes into the database with the tutorial
 * page's address. The heartbeat goes through add_async rather than add, and its handler returns
 * nothing.
 */
#include "shell/setup_commands.h"

#include "shell/heartbeat.h"
#include "shell/shortcut.h"
#include "shell/tutorial_seed.h"

namespace tandrell::shell {

void register_setup_commands(ipc::CommandTable& t) {
  using namespace ipc;
  t.add("update_global_shortcut", params(S, text("shortcut")),
        [](AppState& s, std::string shortcut) { return update_global_shortcut(s, shortcut); });
  t.add("set_menu_bar_icon_visible", params(S, flag("visible")),
        [](AppState& s, bool visible) { return set_menu_bar_icon_visible(s, visible); });
  t.add("seed_tutorial_data", params(S),
        [](AppState& s) { return seed_tutorial_data(*s.db, tutorial_page_url()); });
  t.add_async("send_telemetry_heartbeat", params(S),
              [](AppState& s) { send_telemetry_heartbeat(*s.db, default_heartbeat_options()); });
}

}  // namespace tandrell::shell
