// The shell's commands that act on the running application's tray icon and
// global shortcut, the tutorial seed and the heartbeat.
#pragma once

#include "ipc/command_table.h"

namespace tandrell::shell {

// update_global_shortcut, set_menu_bar_icon_visible, seed_tutorial_data,
// send_telemetry_heartbeat.
void register_setup_commands(ipc::CommandTable& table);

}  // namespace tandrell::shell
