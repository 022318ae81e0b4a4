// The program's build-time configuration, carried inside the program: its
// identity, the record of window "main", the plugin configuration, the
// packaging values, the default window icon, the table of the web UI's files
// and the permission tables. Service addresses and the update-signing key are
// build settings (config/services.cmake); an empty one turns its feature off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/json_forms.h"
#include "platform/embedded_files.h"
#include "shell/permissions.h"

namespace tandrell::shell {

inline constexpr std::string_view kProductName = "Tandrell";
inline constexpr std::string_view kAppVersion = "0.3.1";
inline constexpr std::string_view kAppIdentifier = "com.tandrell.app";
inline constexpr std::string_view kPackageName = "tandrell";
inline constexpr std::string_view kDeepLinkScheme = "tandrell";
inline constexpr std::string_view kUpdateManifestPath = "/tandrell/latest.json";
inline constexpr std::size_t kContextThreadStackSize = 8'388'608;

// Build settings; each empty by default.
struct ServiceSettings {
  std::string product_service_url;  // usage heartbeat, tutorial page
  std::string update_server_url;    // the updater's manifest lives below it
  std::string update_pubkey;        // base64 of a minisign public key file
  std::string error_reporting_dsn;
  std::string contact_email;     // "Contact us" of the News tab
  std::string bug_report_email;  // "Report a bug" of the News tab
  std::string sync_api_url;      // the cloud service's REST API
  std::string auth_service_url;  // hosted authentication service
  std::string auth_anon_key;     // its public key, handed to the page
  std::string oauth_redirect_url;
  // Plain http to a loopback address for the service addresses above; only a
  // test build pointed at loopback fakes sets it.
  bool allow_loopback_http = false;
};
const ServiceSettings& service_settings();
// For the test build only, before anything reads the settings: replaces the
// build's settings for the whole run.
void override_service_settings(ServiceSettings settings);

// The running program's version: kAppVersion, unless a test build that must
// report a newer one (to be offered as an update) replaced it at start.
std::string_view app_version();
void override_app_version(std::string version);

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 0;
  double height = 0;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool focus = true;
  bool focusable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
};

struct Packaging {
  std::vector<std::string> icons;  // "icons/32x32.png", ...
  std::string frontend_dist;       // "../dist"
  std::string dev_url;             // "http://localhost:1420"
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string to_string() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string package_name;
  std::string description;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // {"deep-link": {"desktop": {"schemes": ["tandrell"]}},
  //  "updater": {"endpoints": [...], "pubkey": "..."}}
  Json plugins;
  Packaging packaging;
};

struct AppContext {
  AppConfig config;
  Icon default_window_icon;
  PackageInfo package;
  // The web UI's files, as start-up passed them in.
  platform::EmbeddedFiles assets;
  PermissionTables permissions;

  // The record of window "main"; null if the configuration has none.
  const WindowConfig* main_window() const;
  // The updater's endpoints (empty when no update server is set) and key.
  std::vector<std::string> update_endpoints() const;
  std::string update_pubkey() const;
};

// Assembles the context; `files` is stored unchanged.
AppContext build_context(platform::EmbeddedFiles files);
// The body of the thread that start-up runs with an 8 MiB stack.
AppContext context_creation_thread(platform::EmbeddedFiles files);

// Runs `body` on a new named thread with exactly `stack_size` bytes of stack
// and waits for it. Errors: "unable to create thread with 8MiB stack: ..."
// when the thread cannot be created; "the generated context failed during
// creation: ..." when the body fails (start-up then exits with code 101).
struct ContextThreadError {
  bool thread_not_created = false;
  std::string message;
};
Result<AppContext> spawn_context_thread(std::function<AppContext()> body, std::string name,
                                        std::size_t stack_size,
                                        ContextThreadError* error_kind = nullptr);

}  // namespace tandrell::shell
