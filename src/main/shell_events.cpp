/*
 * Routes tray clicks, tray menu entries, global-shortcut presses and second starts of the program
 * to window "main", and keeps the deep link received last. Every path that shows the window goes
 * through `toggle_main_window` or the same place-then-show pair. `DeepLinks::accept` filters text
 * by scheme, `handle_cli_arguments` stores an accepted link under the mutex and `current` reads it
 * back under the same mutex.
 */
#include "main/shell_events.h"

#include "commands/window_commands.h"
#include "common/log.h"
#include "common/text.h"
#include "shell/app_config.h"
#include "shell/process_flags.h"

namespace tandrell::app {
namespace {

// The first character must be a letter, the rest letters, digits, '+', '-' or '.'; "1abc", "my
// app" and "" fail.
bool is_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> DeepLinks::accept(std::string_view text) const {
  // URL parsers drop C0 controls and blanks around the text.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!is_scheme(scheme)) return std::nullopt;
  for (const auto& s : schemes_) {
    if (ascii_lower(scheme) == ascii_lower(s)) return std::string(text);
  }
  return std::nullopt;
}

std::optional<std::string> DeepLinks::handle_cli_arguments(const std::vector<std::string>& args) {
  // args[0] is the program path; any other count, such as extra flags, yields nothing and leaves
  // the current link unchanged.
  if (args.size() != 2) return std::nullopt;
  auto url = accept(args[1]);
  if (!url) return std::nullopt;
  std::lock_guard lock(mutex_);
  current_ = url;
  return url;
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  return std::vector<std::string>{*current_};
}

DeepLinks& deep_links() {
  // Built once and never deleted, so it stays usable until the process ends.
  static DeepLinks* links = new DeepLinks({std::string(shell::kDeepLinkScheme)});
  return *links;
}

void toggle_main_window(platform::AppHandle& app, Database* db, std::uint32_t event_time) {
  auto window = app.get_window(commands::kMainWindowLabel);
  if (!window) return;
  auto visible = window->is_visible();
  // A failed visibility query counts as hidden, so the window is placed and shown.
  if (visible.ok() && *visible) {
    // Screenshot mode keeps a shown window shown.
    if (screenshot_mode.load()) return;
    (void)window->hide();
    log_out("Window hidden");
    return;
  }
  commands::reposition_to_cursor_monitor(*window, db);
  commands::show_and_focus(*window, event_time);
  log_out("Window shown and focused");
}

void on_tray_icon_event(platform::AppHandle& app, Database* db,
                        const platform::TrayIconEvent& event) {
  // Presses, other buttons and other event kinds are ignored.
  if (event.kind == platform::TrayEventKind::Click && event.button == platform::TrayButton::Left &&
      event.state == platform::TrayButtonState::Released) {
    toggle_main_window(app, db);
  }
}

void on_tray_menu_event(platform::AppHandle& app, Database* db, const std::string& id) {
  if (id == "quit") {
    log_out("Quit requested");
    app.exit(0);
  } else if (id == "settings") {
    log_out("Settings clicked");
    auto window = app.get_window(commands::kMainWindowLabel);
    if (!window) return;
    commands::reposition_to_cursor_monitor(*window, db);
    commands::show_and_focus(*window);
    // Emitted after showing, so the page opens settings in a visible window; unknown menu ids do
    // nothing.
    app.events().emit("open-settings", nullptr);
  } else if (id == "show_hide") {
    toggle_main_window(app, db);
  } else if (id == "check_updates") {
    log_out("Check for Updates clicked");
    app.events().emit("check-for-updates", nullptr);
  }
}

void on_global_shortcut(platform::AppHandle& app, Database* db, const platform::ParsedShortcut&,
                        platform::ShortcutState state, std::uint32_t event_time) {
  if (state == platform::ShortcutState::Pressed) toggle_main_window(app, db, event_time);
}

void on_second_instance(platform::AppHandle& app, DeepLinks& links,
                        const platform::SecondInstanceMessage& message) {
  if (auto url = links.handle_cli_arguments(message.args)) {
    app.events().emit(kDeepLinkEvent, nlohmann::ordered_json::array({*url}));
  }
  // Focus is requested even when no link was accepted; a hidden window stays hidden.
  if (auto window = app.get_window(commands::kMainWindowLabel)) (void)window->set_focus();
}

}  // namespace tandrell::app
