// How the user reaches the program while its window is hidden: the tray icon
// and its menu, the global shortcut, and a second start of the program (which
// also carries sign-in callbacks of the deep-link scheme).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "platform/app_handle.h"
#include "platform/global_shortcut.h"
#include "platform/single_instance.h"
#include "platform/tray.h"

namespace tandrell::app {

// The event that hands a new deep link to the web UI, with a list holding it.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The deep links the program accepts and the last one it received.
class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // A URL of one of the schemes (compared without letter case), trimmed of
  // surrounding blanks and control characters; nothing otherwise.
  std::optional<std::string> accept(std::string_view text) const;
  // Skips the program path; exactly one further argument that is an accepted
  // URL becomes the current link and is returned.
  std::optional<std::string> handle_cli_arguments(const std::vector<std::string>& args);
  // The current link as a list, or nothing before the first one.
  std::optional<std::vector<std::string>> current() const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// The process's deep links (scheme "tandrell").
DeepLinks& deep_links();

// Hides window "main" when it is shown (not in screenshot mode), else places
// it on the monitor under the pointer, shows and focuses it.
// `event_time` is the window system's time of the key press that asked for
// it (0: none), so that the shown window gets the focus.
void toggle_main_window(platform::AppHandle& app, Database* db, std::uint32_t event_time = 0);

// A left click toggles the window when the button comes up.
void on_tray_icon_event(platform::AppHandle& app, Database* db,
                        const platform::TrayIconEvent& event);
// "quit", "settings", "show_hide", "check_updates".
void on_tray_menu_event(platform::AppHandle& app, Database* db, const std::string& id);
// A press toggles the window; a release does nothing.
void on_global_shortcut(platform::AppHandle& app, Database* db,
                        const platform::ParsedShortcut& shortcut, platform::ShortcutState state,
                        std::uint32_t event_time = 0);
// Hands the arguments to the deep links, then focuses the window without
// showing it.
void on_second_instance(platform::AppHandle& app, DeepLinks& links,
                        const platform::SecondInstanceMessage& message);

}  // namespace tandrell::app
