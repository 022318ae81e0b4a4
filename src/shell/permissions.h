// Which framework and plugin commands ("plugin:{plugin}|{command}") the web
// UI may call: the plugins' permission manifests, the main window's one
// capability and the allowed-command table resolved from them. The program's
// own commands are not in the table; the dispatcher is their only gate.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tandrell::shell {

// One plugin's permissions: for every command an "allow-x-y" and a "deny-x-y"
// permission (underscores become hyphens), and its default set, which names
// permissions or other sets ("core:window:default").
struct PermissionManifest {
  std::string plugin;  // "updater", "core:window", ...
  std::vector<std::string> commands;
  std::vector<std::string> default_set;
};

// The shell open scope: URL globs the open command is given.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Capability {
  std::string window_pattern;  // "main"
  bool local_only = true;
  // Granted identifiers: "core:default", "updater:default",
  // "global-shortcut:allow-register", "shell:allow-open" ...
  std::vector<std::string> permissions;
  // Permission identifier -> scope number.
  std::map<std::string, int> scoped;
};

struct CommandGrant {
  std::string window_pattern;
  bool local_only = true;
  std::optional<int> scope;
};

struct PermissionTables {
  std::vector<PermissionManifest> manifests;
  Capability capability;
  std::map<int, UrlScope> scopes;
  // Command key -> grant, sorted by key.
  std::map<std::string, CommandGrant> allowed;
};

// Builds the tables from the embedded data and resolves the capability.
Result<PermissionTables> build_permission_tables();
// The process's tables, built once on first use.
const PermissionTables& permission_tables();

// "plugin:updater|check" -> plugin "updater", command "check"; core plugins
// use their short names ("plugin:window|hide").
std::string command_key(std::string_view plugin, std::string_view command);
bool is_plugin_command(std::string_view command);

// The check the web view bridge makes before a plugin command runs. A
// program command (no "plugin:" prefix) is always allowed with no scope.
// Refusals carry the text for the caller.
Result<std::optional<int>> check_command_permission(const PermissionTables& tables,
                                                    std::string_view command,
                                                    std::string_view window_label, bool local_page);

// Matches `text` against a glob where "*" stays inside one path segment and
// "**" crosses segments.
bool glob_matches(std::string_view pattern, std::string_view text);

// What the shell open command opens: texts starting with "mailto:", "tel:",
// "http://" or "https://" followed by a word character and at least one more
// character; everything else is refused.
bool shell_open_allowed(std::string_view text);

}  // namespace tandrell::shell
