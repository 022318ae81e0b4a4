// The shell's own IPC commands: screenshot mode, focus and accessibility
// stubs, the ready signal and version, the log commands, and the settings
// commands that need nothing but the database.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ipc/command_table.h"

namespace tandrell::shell {

// is_screenshot_mode, restore_previous_app_focus, open_accessibility_settings,
// signal_app_ready, get_app_version, get_log_content, js_log.
void register_shell_commands(ipc::CommandTable& table);
// get_setting, get_settings, update_setting, mark_tutorial_completed,
// get_telemetry_enabled, set_telemetry_enabled.
void register_settings_commands(ipc::CommandTable& table);

// The bodies of the log commands.
void js_log(std::string_view level, std::string_view msg);
// The last 4096 bytes of the log, starting with a whole line; "" on failure.
std::string get_log_content();
std::string log_tail(const std::filesystem::path& file);

}  // namespace tandrell::shell
