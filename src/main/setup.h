// The set-up step, run once on the main thread when the event loop is ready
// and window "main" exists: clipboard watcher, global shortcut, tray icon,
// window placement, then the heartbeat and the health check in the
// background.
#pragma once

#include <functional>
#include <memory>

#include "common/result.h"
#include "database/database.h"
#include "ipc/app_state.h"
#include "platform/app_handle.h"
#include "platform/tray.h"
#include "shell/app_config.h"

namespace tandrell::app {

// The background parts of set-up; tests replace them.
struct SetupHooks {
  std::function<Status(std::shared_ptr<platform::AppHandle>, std::shared_ptr<Database>)>
      start_clipboard_monitor;
  std::function<void(std::shared_ptr<AppState>)> start_heartbeat;
  std::function<void()> start_health_check;
  // Shows the placed window at the end of set-up; left empty, it is shown at
  // once. The program shows it when the page is ready (main/first_show.h).
  std::function<void(std::shared_ptr<platform::Window>)> show_at_start;
  // Readies the placed window without showing it, when the user asked to
  // start hidden; left empty, the window stays as it was created.
  std::function<void(std::shared_ptr<platform::Window>)> keep_hidden_at_start;
};

// The real watcher (its link previews going to `previews` when given), the
// heartbeat on a detached thread and the health check on another.
SetupHooks default_setup_hooks(std::shared_ptr<og::LinkPreviewPool> previews = nullptr);

// The tray icon "main-tray": picture, tooltip, the four menu entries, and its
// events going to the tray handlers.
platform::TrayIconOptions main_tray_options(std::weak_ptr<platform::AppHandle> app,
                                            std::weak_ptr<Database> db, const shell::Icon& icon);

// `state` carries the database, the tray icons and the global-shortcut
// service. Fails only when neither the stored shortcut nor Control+B can be
// registered, or when the tray icon cannot be built.
Status setup_app(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<AppState> state,
                 const shell::Icon& icon, const SetupHooks& hooks);

}  // namespace tandrell::app
