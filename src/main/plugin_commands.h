// The framework and plugin commands the web UI calls ("plugin:{plugin}|{cmd}"):
// checked against the permission table, then carried out here.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/launch_at_login.h"
#include "platform/platform.h"
#include "shell/permissions.h"
#include "updater/updater.h"

namespace tandrell::app {

// Only web and mail links: no local files, no other schemes.
bool shell_open_target_allowed(std::string_view url);

// The event that carries a download's progress to the page: {"rid", "event":
// "Started" | "Progress" | "Finished", "data": {"contentLength"} | {"chunkLength"}}.
inline constexpr std::string_view kUpdaterDownloadEvent = "updater-download-progress";

// The page's updater and process commands. Network and disk work runs on a
// thread of its own; replies and events go back through the page's paths.
class AppUpdates : public std::enable_shared_from_this<AppUpdates> {
 public:
  // `program` is the file to replace, resolved before anything replaced it.
  AppUpdates(updater::Options options, std::filesystem::path program,
             std::shared_ptr<platform::EventSink> events);

  // "plugin:updater|…" and "plugin:process|…"; false for other commands.
  bool handle(platform::AppHandle& app, std::string_view command,
              const nlohmann::ordered_json& args, const platform::PageReply& reply);

  // The page asked for a restart: the loop has been told to end.
  bool restart_requested() const { return restart_requested_.load(); }

  // Quitting: removes the packages downloaded and not installed, and one
  // still arriving. The next run checks again and downloads what it needs.
  void discard_downloads();

 private:
  void check(const nlohmann::ordered_json& args, const platform::PageReply& reply);
  void download(const nlohmann::ordered_json& args, bool then_install,
                const platform::PageReply& reply);
  void install(const nlohmann::ordered_json& args, const platform::PageReply& reply);

  updater::Options options_;
  std::filesystem::path program_;
  std::shared_ptr<platform::EventSink> events_;
  std::atomic<bool> restart_requested_{false};
  // One check, download or install at a time.
  std::mutex work_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, updater::Update> updates_;
  std::map<std::uint64_t, updater::VerifiedPackage> packages_;  // under `work_`
};

// Handles one plugin command of window "main" and replies exactly once.
// Without a launch-at-login service its commands answer "… is not available".
void handle_plugin_command(const shell::PermissionTables& tables,
                           const std::shared_ptr<platform::Platform>& platform,
                           platform::LaunchAtLogin* launch_at_login, AppUpdates* updates,
                           const std::string& command, const std::string& args_json,
                           const platform::PageReply& reply);

}  // namespace tandrell::app
