// The framework and plugin commands the web UI calls ("plugin:{plugin}|{cmd}"):
// checked against the permission table, then carried out here.
#pragma once

#include <string>

#include "platform/launch_at_login.h"
#include "platform/platform.h"
#include "shell/permissions.h"

namespace tandrell::app {

// Only web and mail links: no local files, no other schemes.
bool shell_open_target_allowed(std::string_view url);

// Handles one plugin command of window "main" and replies exactly once.
// Without a launch-at-login service its commands answer "… is not available".
void handle_plugin_command(const shell::PermissionTables& tables, platform::Platform& platform,
                           platform::LaunchAtLogin* launch_at_login, const std::string& command,
                           const std::string& args_json, const platform::PageReply& reply);

}  // namespace tandrell::app
