// The global shortcut as text ("CmdOrCtrl+Shift+V": modifier words and one key
// name joined by "+"), its parser, and the commands that change the shortcut
// and the tray icon's visibility at run time.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "ipc/app_state.h"
#include "ipc/command_table.h"
#include "platform/global_shortcut.h"

namespace tandrell::shell {

using platform::ParsedShortcut;

inline constexpr std::string_view kDefaultShortcut = "CmdOrCtrl+B";
inline constexpr std::string_view kMainTrayId = "main-tray";

// Control+B, what kDefaultShortcut parses to.
ParsedShortcut default_shortcut();

// Errors: "Empty shortcut string", "Unknown key: {piece}", "Multiple keys
// specified: {piece}", "No key specified in shortcut", "At least one modifier
// (Ctrl, Shift, Alt, Cmd) is required".
Result<ParsedShortcut> parse_shortcut(std::string_view text);

// Replaces the registered shortcut and stores the text as it arrived; on a
// failed registration the previous shortcut is registered again.
Status update_global_shortcut(AppState& state, const std::string& shortcut);

// Stores the switch, then shows or hides the tray icon "main-tray" when set-up
// built one.
Status set_menu_bar_icon_visible(AppState& state, bool visible);

}  // namespace tandrell::shell
