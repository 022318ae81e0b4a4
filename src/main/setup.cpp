/*
 * Runs the one-time set-up of the started program: it starts the clipboard watcher through a hook,
 * registers the global shortcut with a fall-back to the default, builds the tray icon wired to the
 * tray handlers, places window "main" and shows it or keeps it hidden, and finally starts the
 * heartbeat and the health check through hooks. A watcher failure is only logged, while a missing
 * shortcut service, an unregistrable shortcut or a tray that cannot be built ends set-up with an
 * error before the window is placed. `default_setup_hooks` supplies the real background parts;
 * callers may override single hooks.
 */
#include "main/setup.h"

#include <thread>

#include "clipboard/capture/clipboard_monitor.h"
#include "commands/window_commands.h"
#include "common/log.h"
#include "main/shell_events.h"
#include "shell/crash_counter.h"
#include "shell/health_check.h"
#include "shell/heartbeat.h"
#include "shell/process_flags.h"
#include "shell/shortcut.h"

namespace tandrell::app {
namespace {

void start_watcher(const std::shared_ptr<platform::AppHandle>& app,
                   const std::shared_ptr<Database>& db, const SetupHooks& hooks) {
  // An empty hook skips the watcher; a failing one is logged and set-up carries on, so the watcher
  // alone never stops the start.
  if (!hooks.start_clipboard_monitor) return;
  Status s = hooks.start_clipboard_monitor(app, db);
  if (s.ok()) {
    log_out("Clipboard monitor started successfully");
  } else {
    log_errf("Failed to start clipboard monitor: {}", s.error());
  }
}

// The stored shortcut, else Control+B; the program cannot run without one.
Status register_shortcut(Database& db, platform::GlobalShortcutService& service) {
  const std::string fallback(shell::kDefaultShortcut);
  std::string text = fallback;
  // A read error or an absent setting leaves the default text.
  if (auto stored = db.read_setting("shortcut"); stored.ok() && stored->has_value()) {
    text = **stored;
  }
  platform::ParsedShortcut shortcut = shell::default_shortcut();
  if (auto parsed = shell::parse_shortcut(text); parsed.ok()) {
    shortcut = *parsed;
  } else {
    // The unparsable text is overwritten with the default, so the next start does not log the same
    // error; the write's own result is ignored.
    log_errf("Failed to parse shortcut '{}': {}, using default", text, parsed.error());
    (void)db.update_setting("shortcut", fallback);
    text = fallback;
  }
  Status registered = service.register_shortcut(shortcut);
  if (!registered.ok()) {
    log_errf("Failed to register shortcut '{}': {}, trying default", text, registered.error());
    // Set-up fails only when the default cannot be registered either; otherwise the stored setting
    // becomes the default, so a shortcut held by another program is replaced for later starts too.
    if (Status s = service.register_shortcut(shell::default_shortcut()); !s.ok()) return s;
    (void)db.update_setting("shortcut", fallback);
    text = fallback;
  }
  log_outf("Global shortcut '{}' registered", text);
  return {};
}

// "Start Hidden" keeps the strip out of sight at start; a first start still
// shows its tutorial, and screenshot mode always shows its window.
bool starts_hidden(Database& db) {
  // A setting counts as true only when it reads back exactly "true"; absent or unreadable counts
  // as false.
  const auto is_true = [&db](const char* key) {
    auto v = db.read_setting(key);
    return v.ok() && v->has_value() && **v == "true";
  };
  // Example: start_hidden "true" with tutorial_completed absent still shows the window.
  return !screenshot_mode.load() && is_true("start_hidden") && is_true("tutorial_completed");
}

}  // namespace

SetupHooks default_setup_hooks(std::shared_ptr<og::LinkPreviewPool> previews) {
  SetupHooks h;
  h.start_clipboard_monitor = [previews](std::shared_ptr<platform::AppHandle> app,
                                         std::shared_ptr<Database> db) {
    // The lambda holds `previews`, keeping the pool alive as long as the hooks exist.
    return start_clipboard_monitor(std::move(app), std::move(db), previews);
  };
  h.start_heartbeat = [](std::shared_ptr<AppState> state) {
    shell::startup_heartbeat_task(std::move(state), shell::default_heartbeat_options());
  };
  h.start_health_check = [] {
    // Detached, so set-up returns without waiting for the check.
    std::thread(shell::run_health_check, shell::crash_counter_path()).detach();
  };
  return h;
}

platform::TrayIconOptions main_tray_options(std::weak_ptr<platform::AppHandle> app,
                                            std::weak_ptr<Database> db, const shell::Icon& icon) {
  platform::TrayIconOptions o;
  o.id = std::string(shell::kMainTrayId);
  o.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  o.icon_width = icon.width;
  o.icon_height = icon.height;
  o.tooltip = "Tandrell - Clipboard Manager";
  o.menu = {{"show_hide", "Show/Hide"},
            {"settings", "Settings..."},
            {"check_updates", "Check for Updates"},
            {"quit", "Quit"}};
  // Weak pointers: events after the app is gone do nothing, and a gone database reaches the
  // handlers as null.
  o.on_icon_event = [app, db](const platform::TrayIconEvent& event) {
    if (auto a = app.lock()) on_tray_icon_event(*a, db.lock().get(), event);
  };
  o.on_menu_event = [app, db](const std::string& id) {
    if (auto a = app.lock()) on_tray_menu_event(*a, db.lock().get(), id);
  };
  return o;
}

Status setup_app(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<AppState> state,
                 const shell::Icon& icon, const SetupHooks& hooks) {
  std::shared_ptr<Database> db = state->db;

  start_watcher(app, db, hooks);

  // The watcher started above keeps running even when set-up fails from here on.
  if (!state->shortcuts) return make_error("the global shortcut service is not running");
  if (Status s = register_shortcut(*db, *state->shortcuts); !s.ok()) return s;

  // The configuration always carries the window icon; without it the tray
  // icon cannot exist.
  if (icon.rgba.empty()) return make_error("the configuration has no default window icon");
  if (!state->trays) return make_error("the tray is not available");
  auto tray = state->trays->build(main_tray_options(app, db, icon));
  if (!tray.ok()) return tray.take_error();
  auto shown = db->read_setting("show_menu_bar_icon");
  // Only a stored value other than "true" hides the icon; absent or unreadable leaves it visible.
  if (shown.ok() && shown->has_value() && **shown != "true") (void)(*tray)->set_visible(false);
  log_out("System tray created");

  if (auto window = app->get_window(commands::kMainWindowLabel)) {
    // Backdrops (blur behind the window) have no counterpart here; the
    // placement and showing follow screenshot mode inside show_and_focus.
    commands::reposition_to_cursor_monitor(*window, db.get());
    // Placement happens first, so a later showing appears on the pointer's monitor.
    if (starts_hidden(*db)) {
      log_out("Start hidden: the window stays hidden until the shortcut or the tray shows it");
      if (hooks.keep_hidden_at_start) hooks.keep_hidden_at_start(window);
    } else if (hooks.show_at_start) {
      hooks.show_at_start(window);
    } else {
      commands::show_and_focus(*window);
    }
  }

  if (hooks.start_heartbeat) hooks.start_heartbeat(state);
  if (hooks.start_health_check) hooks.start_health_check();
  return {};
}

}  // namespace tandrell::app
