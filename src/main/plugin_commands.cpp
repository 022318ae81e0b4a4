#include "main/plugin_commands.h"

#include <atomic>
#include <optional>
#include <string_view>

#include "commands/window_commands.h"
#include "database/json_forms.h"
#include "main/shell_events.h"

namespace tandrell::app {

using Json = nlohmann::ordered_json;

bool shell_open_target_allowed(std::string_view url) {
  const bool web_or_mail =
      url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:");
  return web_or_mail && shell::shell_open_allowed(url);
}

namespace {

std::atomic<std::uint64_t> g_next_listener{1};

Result<Json> shell_open(platform::Platform& platform, const Json& args) {
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
    return make_error("shell open: missing url");
  }
  // Choosing the program would run any program the page names.
  if (args.contains("with") && !args["with"].is_null()) {
    return make_error("shell open: a program to open with is not accepted");
  }
  const std::string url = args["path"].get<std::string>();
  if (!shell_open_target_allowed(url)) return make_error("shell open: not allowed: " + url);
  Status s = platform.open_url(url);
  if (!s.ok()) return make_error("shell open: " + s.error());
  return Json(nullptr);
}

Result<Json> null_or_error(const Status& s) {
  if (!s.ok()) return make_error(s.error());
  return Json(nullptr);
}

// "plugin:autostart|enable" and its siblings; nothing for other commands.
std::optional<Result<Json>> autostart_command(platform::LaunchAtLogin& autostart,
                                              std::string_view command) {
  if (command == "plugin:autostart|is_enabled") {
    auto on = autostart.is_enabled();
    if (!on.ok()) return Result<Json>(make_error(on.error()));
    return Result<Json>(Json(*on));
  }
  if (command == "plugin:autostart|enable") return null_or_error(autostart.enable());
  if (command == "plugin:autostart|disable") return null_or_error(autostart.disable());
  return std::nullopt;
}

}  // namespace

void handle_plugin_command(const shell::PermissionTables& tables, platform::Platform& platform,
                           platform::LaunchAtLogin* launch_at_login, const std::string& command,
                           const std::string& args_json, const platform::PageReply& reply) {
  // Calls reach the core only from our own page in window "main".
  auto allowed = shell::check_command_permission(tables, command,
                                                 std::string(commands::kMainWindowLabel), true);
  if (!allowed.ok()) {
    reply(make_error(allowed.error()));
    return;
  }
  Json args = Json::object();
  if (!args_json.empty()) {
    auto parsed = parse_json_logging_duplicates(args_json, nullptr);
    if (!parsed.ok()) {
      reply(make_error("invalid args for command " + command + ": " + parsed.error()));
      return;
    }
    args = std::move(parsed).value();
  }

  if (launch_at_login != nullptr) {
    if (auto done = autostart_command(*launch_at_login, command)) {
      reply(std::move(*done));
      return;
    }
  }
  if (command == "plugin:shell|open") {
    reply(shell_open(platform, args));
  } else if (command == "plugin:event|listen") {
    // Listeners live in the page; the core broadcasts every event.
    reply(Json(g_next_listener.fetch_add(1)));
  } else if (command == "plugin:event|unlisten") {
    reply(Json(nullptr));
  } else if (command == "plugin:deep-link|get_current") {
    auto links = deep_links().current();
    reply(links ? Json(*links) : Json(nullptr));
  } else {
    reply(make_error(command + " is not available"));
  }
}

}  // namespace tandrell::app
