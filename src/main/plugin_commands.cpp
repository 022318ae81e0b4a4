#include "main/plugin_commands.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>

#include "commands/drag_out_commands.h"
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

// More files than anyone drags at once is a page in trouble.
constexpr std::size_t kMaxDragFiles = 10000;

// The drag ends (or fails to start) long after this call returns; the reply
// waits for it.
void start_drag(platform::Platform& platform, const Json& args, const platform::PageReply& reply) {
  const Json* items = args.is_object() && args.contains("item") ? &args["item"] : nullptr;
  if (items == nullptr || !items->is_array() || items->empty() || items->size() > kMaxDragFiles) {
    reply(make_error("start drag: no files to drag"));
    return;
  }
  platform::FileDrag drag;
  for (const auto& item : *items) {
    if (!item.is_string() || !std::filesystem::path(item.get<std::string>()).is_absolute()) {
      reply(make_error("start drag: not an absolute path"));
      return;
    }
    drag.paths.push_back(item.get<std::string>());
  }
  if (args.contains("image") && args["image"].is_string()) {
    drag.icon_png = commands::native_drag_icon(args["image"].get<std::string>());
  }
  platform.start_file_drag(std::move(drag), [reply](Result<std::string> ended) {
    if (!ended.ok()) return reply(make_error(ended.error()));
    reply(Json{{"result", *ended}});
  });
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
  } else if (command == "plugin:drag|start_drag") {
    start_drag(platform, args, reply);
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
