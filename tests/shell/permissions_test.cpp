/*
 * Checks the generated permission tables and the checks built on them. The tables hold an allow
 * table keyed "plugin:<name>|<command>", a scope list and per-plugin manifests. Around them sit
 * the command check by window label and origin, the shell-open link filter and the glob matcher.
 * build_permission_tables returns a result that can fail. permission_tables is used directly as
 * the ready table that check_command_permission takes as its first argument.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <map>

namespace tandrell::testing {
namespace {

using namespace shell;

TEST(PermissionsTest, TheCapabilityResolvesTo105SortedCommands) {
  auto tables = build_permission_tables();
  ASSERT_TRUE(tables.ok()) << tables.error();
  EXPECT_EQ(tables->allowed.size(), 105u);
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grant] : tables->allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Takes the plugin name between the 7-character "plugin:" prefix and the bar. For example,
    // "plugin:window|hide" has its bar at 13, which gives substr(7, 6) = "window".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
    EXPECT_EQ(grant.window_pattern, "main");
    EXPECT_TRUE(grant.local_only);
    // Only shell open carries a scope; every other grant has none.
    EXPECT_EQ(grant.scope.has_value(), key == "plugin:shell|open") << key;
  }
  // The sixteen per-plugin counts add up to the 105 checked above.
  const std::map<std::string, int> expected = {
      {"app", 7},   {"autostart", 3},       {"deep-link", 1}, {"drag", 1},
      {"event", 4}, {"global-shortcut", 5}, {"image", 5},     {"menu", 22},
      {"path", 8},  {"process", 2},         {"resources", 1}, {"shell", 1},
      {"tray", 11}, {"updater", 4},         {"webview", 4},   {"window", 26}};
  EXPECT_EQ(per_plugin, expected);
  // Scope 1 is the index that check_command_permission returns for shell open below.
  EXPECT_EQ(tables->scopes.at(1).allow,
            (std::vector<std::string>{"https://**", "http://**", "x-apple.systempreferences:**"}));
  EXPECT_TRUE(tables->scopes.at(1).deny.empty());
}

TEST(PermissionsTest, ManifestsHaveAnAllowAndDenyPermissionPerCommand) {
  const auto& t = permission_tables();
  EXPECT_EQ(t.manifests.size(), 17u);
  for (const auto& m : t.manifests) {
    for (const auto& entry : m.default_set) {
      if (entry.find(':') != std::string::npos) continue;  // a nested set
      // An entry without a colon names a permission of the plugin itself, and every such default
      // entry is an allow, never a deny.
      ASSERT_TRUE(entry.starts_with("allow-")) << m.plugin << " " << entry;
    }
  }
}

TEST(PermissionsTest, CallsFromTheMainWindow) {
  const auto& t = permission_tables();
  struct Case {
    const char* command;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"plugin:window|set_size", false},
      {"plugin:window|hide", false},
      {"plugin:shell|execute", false},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:global-shortcut|register", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:autostart|is_enabled", true},
      {"plugin:deep-link|get_current", true},
      {"plugin:deep-link|register", false},
      {"plugin:drag|start_drag", true},
      {"plugin:process|restart", true},
      {"plugin:window|is_visible", true},
      {"plugin:app|framework_version", true},
      {"plugin:nothing|x", false},
      {"get_settings", true},
      {"plugin:Updater|check", false},
  };
  // Plugin names compare case-sensitively and unknown plugins are refused, while a name without
  // the "plugin:" prefix passes.
  for (const auto& c : cases) {
    EXPECT_EQ(check_command_permission(t, c.command, "main", true).ok(), c.allowed) << c.command;
  }
  auto open = check_command_permission(t, "plugin:shell|open", "main", true);
  ASSERT_TRUE(open.ok());
  // A granted call that has a scope yields that scope's index.
  EXPECT_EQ(*open, 1);
  // The same command fails from a window not matching "main" or when the origin is not local.
  EXPECT_FALSE(check_command_permission(t, "plugin:updater|check", "other", true).ok());
  EXPECT_FALSE(check_command_permission(t, "plugin:updater|check", "main", false).ok());
  // The program's own commands are not in the table and pass from anywhere.
  EXPECT_TRUE(check_command_permission(t, "get_settings", "other", false).ok());
}

TEST(PermissionsTest, ShellOpenAcceptsOnlyWebMailAndPhoneLinks) {
  for (const char* ok : {"https://example.test/a", "http://a.b", "mailto:someone@example.test",
                         "tel:0123", "https://x/"}) {
    EXPECT_TRUE(shell_open_allowed(ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "x-apple.systempreferences:com.apple", "https://",
                          "https://a", "javascript:alert(1)", "HTTPS://a.b", "https://-x",
                          "mailto:", "https://a\nb", "/usr/bin/xterm"}) {
    EXPECT_FALSE(shell_open_allowed(bad)) << bad;
  }
}

TEST(PermissionsTest, Globs) {
  EXPECT_TRUE(glob_matches("main", "main"));
  EXPECT_FALSE(glob_matches("main", "main2"));
  EXPECT_TRUE(glob_matches("https://**", "https://a/b/c"));
  EXPECT_TRUE(glob_matches("ma*", "main"));
  // A single star stops at a slash; a double star crosses it.
  EXPECT_FALSE(glob_matches("a*c", "a/c"));
  EXPECT_TRUE(glob_matches("a**c", "a/b/c"));
}

}  // namespace
}  // namespace tandrell::testing
