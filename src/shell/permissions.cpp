/*
 * Resolves the embedded permissions JSON into a table of allowed plugin commands and checks
 * incoming IPC commands against it. parse_tables reads the manifests, the single capability and
 * the numbered URL scopes. build_permission_tables then passes each granted identifier to expand,
 * which follows default sets recursively and turns "allow-" names into commands, recording a
 * CommandGrant under command_key with the capability's window pattern, local flag and optional
 * scope. permission_tables builds this once per process. check_command_permission looks the
 * command up, then tests the window label with glob_matches and the page's locality before
 * returning the scope.
 */
#include "shell/permissions.h"

#include <functional>
#include <set>

#include <fmt/format.h>

#include "database/json_forms.h"
#include "shell/config_data.h"

namespace tandrell::shell {
namespace {

// Table keys built by command_key start with this prefix, so an incoming command without it cannot
// be in the table.
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

// Gives a command name its permission spelling: "check_update" becomes "check-update"; only
// underscores change.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// "core:window" -> "window"; plugins outside the core keep their name.
std::string_view short_plugin_name(std::string_view manifest) {
  if (manifest.starts_with(kCorePrefix)) return manifest.substr(kCorePrefix.size());
  return manifest;
}

// Linear search that returns the first manifest whose name matches exactly, or nullptr when none
// does.
const PermissionManifest* find_manifest(const PermissionTables& t, std::string_view plugin) {
  for (const auto& m : t.manifests) {
    if (m.plugin == plugin) return &m;
  }
  return nullptr;
}

// Splits "updater:allow-check" / "core:window:default" into the manifest and
// the permission or set name (the text after the last colon).
std::pair<std::string_view, std::string_view> split_identifier(std::string_view id) {
  auto colon = id.rfind(':');
  // Without a colon the whole text is the name and the manifest part is empty.
  if (colon == std::string_view::npos) return {"", id};
  return {id.substr(0, colon), id.substr(colon + 1)};
}

// Expands one granted identifier into (manifest, command) pairs.
Status expand(const PermissionTables& t, std::string_view identifier, int depth,
              const std::function<void(const PermissionManifest&, const std::string&)>& grant) {
  // Depth counts nested default sets, so a set reached at depth 9 fails; this also stops sets that
  // name each other from recursing without end.
  if (depth > 8) return make_error(fmt::format("permission set `{}` nests too deep", identifier));
  auto [plugin, name] = split_identifier(identifier);
  const PermissionManifest* m = find_manifest(t, plugin);
  if (m == nullptr) return make_error(fmt::format("no permission manifest for `{}`", identifier));
  // Every entry of the default set is expanded, and the first failure ends the whole identifier;
  // grants made by earlier entries have already reached grant by then.
  if (name == "default") {
    for (const auto& entry : m->default_set) {
      // A set names either another set ("core:path:default") or a
      // permission of its own manifest ("allow-open").
      std::string child =
          entry.find(':') != std::string::npos ? entry : fmt::format("{}:{}", m->plugin, entry);
      // In manifest "core:window" the entry "allow-close" becomes "core:window:allow-close", while
      // "core:path:default" is used as it is.
      auto st = expand(t, child, depth + 1, grant);
      if (!st.ok()) return st;
    }
    return ok_status();
  }
  // Only "allow-" and "deny-" names are known; any other name is an error.
  if (!name.starts_with("allow-")) {
    // Deny permissions take nothing away here: the capability grants none.
    if (name.starts_with("deny-")) return ok_status();
    return make_error(fmt::format("unknown permission `{}`", identifier));
  }
  // "allow-" is six characters, so "allow-check-update" leaves "check-update", which matches the
  // command "check_update"; that command is granted under its own underscore spelling.
  std::string_view wanted = name.substr(6);
  for (const auto& cmd : m->commands) {
    if (hyphenated(cmd) == wanted) {
      grant(*m, cmd);
      return ok_status();
    }
  }
  return make_error(fmt::format("unknown permission `{}`", identifier));
}

// Parsing itself throws nothing and yields a discarded value on bad syntax; the at() and get()
// calls below throw on a missing key or a wrong type, and the catch turns that into an error.
Result<PermissionTables> parse_tables(std::string_view text) {
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return make_error("permissions.json does not parse");
  PermissionTables t;
  try {
    for (const auto& m : doc.at("manifests")) {
      t.manifests.push_back(PermissionManifest{m.at("plugin").get<std::string>(),
                                               m.at("commands").get<std::vector<std::string>>(),
                                               m.at("default").get<std::vector<std::string>>()});
    }
    const Json& cap = doc.at("capability");
    t.capability.window_pattern = cap.at("windows").get<std::string>();
    t.capability.local_only = cap.at("local").get<bool>();
    for (const auto& p : cap.at("permissions")) {
      // A permission is either a bare identifier or an object with identifier and scope; the scope
      // number goes into scoped, and the identifier is granted like a bare one.
      if (p.is_string()) {
        t.capability.permissions.push_back(p.get<std::string>());
      } else {
        std::string id = p.at("identifier").get<std::string>();
        t.capability.scoped[id] = p.at("scope").get<int>();
        t.capability.permissions.push_back(std::move(id));
      }
    }
    // Scope keys are JSON object keys, hence text; std::stoi turns "1" into 1 and throws on text
    // with no leading number, which the catch reports.
    for (const auto& [number, scope] : doc.at("scopes").items()) {
      UrlScope s;
      for (const auto& a : scope.at("allow")) s.allow.push_back(a.at("url").get<std::string>());
      for (const auto& d : scope.at("deny")) s.deny.push_back(d.at("url").get<std::string>());
      t.scopes[std::stoi(number)] = std::move(s);
    }
  } catch (const std::exception& e) {
    return make_error(fmt::format("permissions.json: {}", e.what()));
  }
  return t;
}

// Takes unsigned char so that std::isalnum never sees a negative char value.
bool is_word_char(unsigned char c) {
  return std::isalnum(c) || c == '_';
}

}  // namespace

// Grants are stored under this key, and check_command_permission looks the incoming command up as
// it stands, so callers must spell it exactly this way.
std::string command_key(std::string_view plugin, std::string_view command) {
  return fmt::format("plugin:{}|{}", short_plugin_name(plugin), command);
}

bool is_plugin_command(std::string_view command) {
  return command.starts_with(kPluginPrefix);
}

// One bad identifier, either a scope number with no scopes entry or an identifier that expand
// rejects, fails the whole build.
Result<PermissionTables> build_permission_tables() {
  auto parsed = parse_tables(config_data::kPermissionsJson);
  if (!parsed.ok()) return parsed.take_error();
  PermissionTables t = std::move(parsed).value();
  for (const auto& id : t.capability.permissions) {
    std::optional<int> scope;
    if (auto it = t.capability.scoped.find(id); it != t.capability.scoped.end()) {
      if (t.scopes.count(it->second) == 0) {
        return make_error(fmt::format("permission `{}` names a missing scope", id));
      }
      scope = it->second;
    }
    auto st = expand(t, id, 0, [&](const PermissionManifest& m, const std::string& cmd) {
      // A command granted by several identifiers keeps one entry. A later scoped grant replaces
      // the scope, while an unscoped one leaves an earlier identifier's scope in place.
      CommandGrant& g = t.allowed[command_key(m.plugin, cmd)];
      g.window_pattern = t.capability.window_pattern;
      g.local_only = t.capability.local_only;
      if (scope) g.scope = scope;
    });
    if (!st.ok()) return st.take_error();
  }
  return t;
}

const PermissionTables& permission_tables() {
  // A function-local static is built on the first call only, and concurrent first calls wait for
  // that one build; the build's error text is dropped.
  static const PermissionTables tables = [] {
    auto t = build_permission_tables();
    // A table that does not build refuses every plugin command.
    return t.ok() ? std::move(t).value() : PermissionTables{};
  }();
  return tables;
}

Result<std::optional<int>> check_command_permission(const PermissionTables& tables,
                                                    std::string_view command,
                                                    std::string_view window_label,
                                                    bool local_page) {
  if (!is_plugin_command(command)) return std::optional<int>{};
  auto it = tables.allowed.find(std::string(command));
  if (it == tables.allowed.end()) {
    return make_error(fmt::format("{} not allowed: no permission grants it", command));
  }
  const CommandGrant& g = it->second;
  // The checks run in the order grant, window, locality, and the first one that fails supplies the
  // refusal text.
  if (!glob_matches(g.window_pattern, window_label)) {
    return make_error(fmt::format("{} not allowed on window {}", command, window_label));
  }
  if (g.local_only && !local_page) {
    return make_error(fmt::format("{} not allowed from a remote page", command));
  }
  // The scope number for a scoped grant, otherwise an empty optional; both count as success.
  return g.scope;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  // Tries every suffix of the text, the empty one included, so "**" can swallow slashes.
  if (pattern.starts_with("**")) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_matches(pattern.substr(2), text.substr(i))) return true;
    }
    return false;
  }
  if (pattern[0] == '*') {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_matches(pattern.substr(1), text.substr(i))) return true;
      // The break comes after the position holding '/' has been tried, so '*' consumes no slash,
      // but the rest of the pattern may still start at it.
      if (i < text.size() && text[i] == '/') break;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != text[0]) return false;
  // '?' stands for one character of any kind except '/'.
  if (pattern[0] == '?' && text[0] == '/') return false;
  return glob_matches(pattern.substr(1), text.substr(1));
}

bool shell_open_allowed(std::string_view text) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!text.starts_with(prefix)) continue;
    std::string_view rest = text.substr(prefix.size());
    // A word character, then at least one more character on the same line.
    return rest.size() >= 2 && is_word_char(static_cast<unsigned char>(rest[0])) && rest[1] != '\n';
  }
  return false;
}

}  // namespace tandrell::shell
