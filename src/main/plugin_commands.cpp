/*
 * Answers the page's plugin-style commands outside the command table: autostart, updater and
 * process control, opening links, file drags, event listening and deep links.
 * handle_plugin_command first checks the command's permission for the main window and parses its
 * JSON arguments. It then tries autostart, then the AppUpdates object, then the remaining commands
 * in turn, with one reply on each path. AppUpdates runs checks, downloads and installs on detached
 * threads that share ownership of it. work_ makes these run one at a time, while mutex_ guards the
 * update handles that checks hand out.
 */
#include "main/plugin_commands.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "commands/drag_out_commands.h"
#include "commands/window_commands.h"
#include "common/log.h"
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

// Listener ids start at 1 and only grow; the atomic keeps them unique when listen calls come from
// several threads.
std::atomic<std::uint64_t> g_next_listener{1};

// The address is taken from "path"; anything other than a text there is refused before any other
// check.
Result<Json> shell_open(platform::Platform& platform, const Json& args) {
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
    return make_error("shell open: missing url");
  }
  // Choosing the program would run any program the page names.
  if (args.contains("with") && !args["with"].is_null()) {
    return make_error("shell open: a program to open with is not accepted");
  }
  const std::string url = args["path"].get<std::string>();
  if (!shell_open_target_allowed(url)) return make_error("shell open: not allowed: " + url_for_log(url));
  Status s = platform.open_url(url);
  if (!s.ok()) return make_error("shell open: " + s.error());
  // Success replies with JSON null once the platform has handed the address on.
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
    // A failed query becomes a rejection; success replies true or false.
    if (!on.ok()) return Result<Json>(make_error(on.error()));
    return Result<Json>(Json(*on));
  }
  if (command == "plugin:autostart|enable") return null_or_error(autostart.enable());
  if (command == "plugin:autostart|disable") return null_or_error(autostart.disable());
  // No match leaves the command to the handlers that follow.
  return std::nullopt;
}

// More files than anyone drags at once is a page in trouble.
constexpr std::size_t kMaxDragFiles = 10000;

// The drag ends (or fails to start) long after this call returns; the reply
// waits for it.
void start_drag(platform::Platform& platform, const Json& args, const platform::PageReply& reply) {
  // A missing, non-array or empty "item", or one with more than 10000 entries, gets the same
  // rejection.
  const Json* items = args.is_object() && args.contains("item") ? &args["item"] : nullptr;
  if (items == nullptr || !items->is_array() || items->empty() || items->size() > kMaxDragFiles) {
    reply(make_error("start drag: no files to drag"));
    return;
  }
  platform::FileDrag drag;
  for (const auto& item : *items) {
    // One entry that is not an absolute path text rejects the whole drag before anything starts.
    if (!item.is_string() || !std::filesystem::path(item.get<std::string>()).is_absolute()) {
      reply(make_error("start drag: not an absolute path"));
      return;
    }
    drag.paths.push_back(item.get<std::string>());
  }
  // The icon is optional; an "image" that is not a text is ignored.
  if (args.contains("image") && args["image"].is_string()) {
    drag.icon_png = commands::native_drag_icon(args["image"].get<std::string>());
  }
  // The reply waits until the platform reports the drag's end, sent as {"result": text}, or its
  // failure, sent as a rejection.
  platform.start_file_drag(std::move(drag), [reply](Result<std::string> ended) {
    if (!ended.ok()) return reply(make_error(ended.error()));
    reply(Json{{"result", *ended}});
  });
}

// The update handle the page names; nothing when absent or malformed.
std::optional<std::uint64_t> rid_of(const Json& args) {
  // Only an unsigned integer counts; a negative or fractional rid is treated as absent.
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) {
    return std::nullopt;
  }
  return args["rid"].get<std::uint64_t>();
}

// Handles older than this many checks are forgotten.
constexpr std::uint64_t kKeptUpdates = 8;

}  // namespace

AppUpdates::AppUpdates(updater::Options options, std::filesystem::path program,
                       std::shared_ptr<platform::EventSink> events)
    : options_(std::move(options)), program_(std::move(program)), events_(std::move(events)) {
  // Downloads go beside the program, so installing one is a rename; what a
  // download cut short by the end of the process left there is no use.
  if (options_.package_dir.empty() && !program_.empty()) {
    // This applies only when no folder was given and the program path is known.
    options_.package_dir = program_.parent_path();
    updater::remove_stale_downloads(options_.package_dir);
  }
}

void AppUpdates::discard_downloads() {
  // Downloads and installs hold `work_` while they run; a download still
  // arriving lies in the same folder and goes with the kept packages.
  if (std::unique_lock work(work_, std::try_to_lock); work) packages_.clear();
  if (!options_.package_dir.empty()) updater::remove_stale_downloads(options_.package_dir);
}

bool AppUpdates::handle(platform::AppHandle& app, std::string_view command, const Json& args,
                        const platform::PageReply& reply) {
  // Returns false for commands that are neither updater nor process ones, so the caller goes on
  // looking.
  if (command == "plugin:updater|check") {
    check(args, reply);
  } else if (command == "plugin:updater|download") {
    download(args, false, reply);
  } else if (command == "plugin:updater|download_and_install") {
    download(args, true, reply);
  } else if (command == "plugin:updater|install") {
    install(args, reply);
  } else if (command == "plugin:process|restart") {
    // The loop ends; the start-up sequence then releases the instance lock
    // and starts the program file again.
    restart_requested_ = true;
    // The reply goes out before the exit request so the page still hears it.
    reply(Json(nullptr));
    app.exit(0);
  } else if (command == "plugin:process|exit") {
    int code = 0;
    if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) {
      // The code is kept within 0..255, e.g. 300 becomes 255 and -1 becomes 0; a missing or
      // non-integer code exits with 0.
      code = std::clamp(args["code"].get<int>(), 0, 255);
    }
    reply(Json(nullptr));
    app.exit(code);
  } else {
    return false;
  }
  return true;
}

void AppUpdates::check(const Json& args, const platform::PageReply& reply) {
  // A copy, so a page's timeout changes only this check.
  updater::Options options = options_;
  if (args.is_object() && args.contains("timeout") && args["timeout"].is_number()) {
    // The page may shorten the wait, never lengthen it past a minute.
    const double ms = std::clamp(args["timeout"].get<double>(), 1.0, 60000.0);
    options.check_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  }
  // A throwaway updater answers whether updates are on, so a disabled updater rejects at once
  // without starting a thread.
  if (updater::Updater probe(options); !probe.enabled()) {
    reply(make_error(probe.off_reason()));
    return;
  }
  // The thread holds a shared pointer to this object, so this object must itself be owned by a
  // shared_ptr. Holding work_ makes the check wait for any download or install in progress.
  std::thread([self = shared_from_this(), options = std::move(options), reply]() {
    std::lock_guard work(self->work_);
    updater::CheckResult result = updater::Updater(options).check();
    if (!result.error.empty()) return reply(make_error(result.error));
    if (!result.update) return reply(Json(nullptr));
    std::uint64_t rid = 0;
    {
      std::lock_guard lock(self->mutex_);
      // Each update found gets a fresh rid under mutex_, and the map is then trimmed to
      // kKeptUpdates entries.
      rid = self->next_rid_++;
      self->updates_[rid] = *result.update;
      while (self->updates_.size() > kKeptUpdates) self->updates_.erase(self->updates_.begin());
    }
    const updater::Update& u = *result.update;
    // An empty date or empty notes reach the page as null.
    reply(Json{{"rid", rid},
               {"currentVersion", options.current_version},
               {"version", u.version},
               {"date", u.pub_date.empty() ? Json(nullptr) : Json(u.pub_date)},
               {"body", u.notes.empty() ? Json(nullptr) : Json(u.notes)}});
  }).detach();
}

void AppUpdates::download(const Json& args, bool then_install, const platform::PageReply& reply) {
  const auto rid = rid_of(args);
  std::optional<updater::Update> update;
  // The update is copied out under mutex_, so a later check that trims the map cannot take it from
  // this download.
  if (rid) {
    std::lock_guard lock(mutex_);
    if (auto it = updates_.find(*rid); it != updates_.end()) update = it->second;
  }
  if (!update) {
    // A missing, malformed or forgotten handle is rejected alike.
    reply(make_error("No such update; check for updates again"));
    return;
  }
  std::thread([self = shared_from_this(), rid = *rid, update = std::move(*update), then_install,
               reply]() {
    std::lock_guard work(self->work_);
    // Progress goes to the event sink tagged with the rid; with no sink the events are dropped.
    auto emit = [&](std::string_view kind, Json data) {
      Json payload{{"rid", rid}, {"event", kind}};
      if (!data.is_null()) payload["data"] = std::move(data);
      if (self->events_) self->events_->emit(kUpdaterDownloadEvent, payload);
    };
    updater::DownloadResult done =
        updater::Updater(self->options_).download(update, [&](const updater::DownloadEvent& e) {
          switch (e.kind) {
            case updater::DownloadEvent::Kind::Started:
              // An unknown content length is sent as null.
              emit("Started", Json{{"contentLength",
                                    e.content_length ? Json(*e.content_length) : Json(nullptr)}});
              break;
            case updater::DownloadEvent::Kind::Progress:
              emit("Progress", Json{{"chunkLength", e.chunk_length}});
              break;
            case updater::DownloadEvent::Kind::Finished:
              emit("Finished", Json(nullptr));
              break;
          }
        });
    // No package means the download failed or did not verify; the error is logged and sent as the
    // rejection.
    if (!done.package) {
      log_errf("[Updater] Download of version {} refused: {}", update.version, done.error);
      return reply(make_error(done.error));
    }
    log_outf("[Updater] Version {} downloaded and verified", done.package->version());
    // Download-and-install installs straight from this package and keeps nothing in packages_.
    if (then_install) {
      if (self->program_.empty()) return reply(make_error("The program file is not known"));
      const std::string error = updater::install(*done.package, self->program_);
      if (!error.empty()) {
        log_errf("[Updater] Install failed: {}", error);
        return reply(make_error(error));
      }
      log_outf("[Updater] Version {} installed", done.package->version());
      return reply(Json(nullptr));
    }
    // Only the latest download is kept: a package may be large.
    self->packages_.clear();
    self->packages_.insert_or_assign(rid, std::move(*done.package));
    reply(Json(nullptr));
  }).detach();
}

void AppUpdates::install(const Json& args, const platform::PageReply& reply) {
  const auto rid = rid_of(args);
  // The rid is looked up inside the thread under work_, so it never reads packages_ while a
  // download is changing it.
  std::thread([self = shared_from_this(), rid, reply]() {
    std::lock_guard work(self->work_);
    // Downloads change the kept package only under `work_`, held here.
    auto it = rid ? self->packages_.find(*rid) : self->packages_.end();
    if (it == self->packages_.end()) {
      return reply(make_error("This update has not been downloaded"));
    }
    // The package stays in packages_ after installing; work_ keeps it from being replaced while it
    // is in use.
    const updater::VerifiedPackage* package = &it->second;
    if (self->program_.empty()) return reply(make_error("The program file is not known"));
    const std::string error = updater::install(*package, self->program_);
    if (!error.empty()) {
      log_errf("[Updater] Install failed: {}", error);
      return reply(make_error(error));
    }
    log_outf("[Updater] Version {} installed", package->version());
    reply(Json(nullptr));
  }).detach();
}

void handle_plugin_command(const shell::PermissionTables& tables,
                           const std::shared_ptr<platform::Platform>& platform,
                           platform::LaunchAtLogin* launch_at_login, AppUpdates* updates,
                           const std::string& command, const std::string& args_json,
                           const platform::PageReply& reply) {
  // Calls reach the core only from our own page in window "main".
  auto allowed = shell::check_command_permission(tables, command,
                                                 std::string(commands::kMainWindowLabel), true);
  if (!allowed.ok()) {
    reply(make_error(allowed.error()));
    return;
  }
  // Empty argument text is treated as an empty object.
  Json args = Json::object();
  if (!args_json.empty()) {
    auto parsed = parse_json_logging_duplicates(args_json, nullptr);
    if (!parsed.ok()) {
      reply(make_error("invalid args for command " + command + ": " + parsed.error()));
      return;
    }
    args = std::move(parsed).value();
  }

  // Autostart goes first, then updates; either one may be null and is then skipped.
  if (launch_at_login != nullptr) {
    if (auto done = autostart_command(*launch_at_login, command)) {
      reply(std::move(*done));
      return;
    }
  }
  if (updates != nullptr && updates->handle(*platform, command, args, reply)) return;
  if (command == "plugin:shell|open") {
    // The desktop's ways of opening a link may take a moment to answer; other
    // commands go on meanwhile.
    std::thread([platform, args = std::move(args), reply] {
      reply(shell_open(*platform, args));
    }).detach();
  } else if (command == "plugin:drag|start_drag") {
    start_drag(*platform, args, reply);
  } else if (command == "plugin:event|listen") {
    // Listeners live in the page; the core broadcasts every event.
    reply(Json(g_next_listener.fetch_add(1)));
  } else if (command == "plugin:event|unlisten") {
    // Nothing to undo, since no listener is kept here.
    reply(Json(nullptr));
  } else if (command == "plugin:deep-link|get_current") {
    auto links = deep_links().current();
    // The current deep links, or null when none are held.
    reply(links ? Json(*links) : Json(nullptr));
  } else {
    // Any other plugin command is rejected by name.
    reply(make_error(command + " is not available"));
  }
}

}  // namespace tandrell::app
