// The program's start, in order: log redirection, error reporting, screenshot
// mode, crash counter, database, state and dispatcher, the configuration
// thread, then the platform's event loop with the set-up step.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "ipc/app_state.h"
#include "main/first_show.h"
#include "platform/credential_store.h"
#include "platform/embedded_files.h"
#include "platform/global_shortcut.h"
#include "platform/platform.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "platform/key_input.h"
#include "platform/launch_at_login.h"
#include "shell/app_config.h"
#include "shell/error_reporting.h"
#include "updater/updater.h"

namespace tandrell {
class Database;
}

namespace tandrell::app {

// Why the program ends before it could show anything.
struct StartFailure {
  std::string title;  // "Failed to initialize database"
  std::string error;  // the error text as the log has it
  std::string file;   // the file concerned, when there is one
};

struct StartupOptions {
  // What sync hands to the service at a join; the build's when empty.
  std::optional<SyncLimits> sync_limits;
  // Off in tests: the test's own streams must stay where they are.
  bool redirect_logs = true;
  // The web UI's files (the generated table in the program).
  platform::EmbeddedFiles ui_files;
  std::shared_ptr<shell::ErrorTransport> error_transport;
  // Builds the platform once the configuration exists (opens the display).
  std::function<Result<std::shared_ptr<platform::Platform>>()> make_platform;
  // The platform's single instance (claim_history_instance), tray icons and
  // global shortcuts. Left empty: no single instance; recording tray icons
  // and shortcuts.
  std::function<Result<platform::ClaimOutcome>(const platform::SecondInstanceMessage&)>
      claim_instance;
  // Removes what earlier runs left for no one (the drag folder's files). Runs
  // only in the process that goes on as the running instance, and only when
  // it could tell that no other runs on the history: a later start hands
  // over and leaves the running program's files alone.
  std::function<void()> remove_earlier_runs_files;
  std::function<std::shared_ptr<platform::TrayIcons>()> make_tray_icons;
  std::function<std::shared_ptr<platform::GlobalShortcutService>(platform::ShortcutHandler)>
      make_global_shortcuts;
  // Tells the user, who may have started the program from the desktop and
  // sees no log, why it cannot start (a dialog on the desktop); returns once
  // the user has read it. Left empty: the log line is all.
  std::function<void(const StartFailure&)> report_start_failure;
  // Types the paste shortcut; left empty or returning null: paste does nothing.
  std::function<std::shared_ptr<platform::KeyInput>()> make_key_input;
  // The desktop's credential store; left empty: the credential commands fail.
  std::function<std::shared_ptr<platform::CredentialStore>()> make_credential_store;
  // Starts the program at login; left empty or returning null, the page's
  // launch-at-login commands answer that they are not available.
  std::function<std::shared_ptr<platform::LaunchAtLogin>()> make_launch_at_login;
  // The updater's settings; left empty: the build's (off without an update
  // address and key).
  std::function<updater::Options()> updater_options;
  // The program's own file, resolved before an update could replace it: what
  // an update replaces and what a restart starts.
  std::filesystem::path program;
  // Starts `program` again; called after the event loop ended and the
  // single-instance lock was released, when the page asked for a restart.
  // Returns only on failure.
  std::function<void(const std::filesystem::path& program)> relaunch;
  // How long the start's first showing of the window waits for the page's
  // ready signal.
  std::chrono::milliseconds first_show_deadline = FirstShow::kDefaultDeadline;
};

// The window record as the platform applies it.
platform::WindowOptions window_options(const shell::WindowConfig& record, const shell::Icon& icon);
// The web view of window "main": page, files, persistent web storage and
// the stored theme (from `db` when given).
platform::WebViewOptions web_view_options(const shell::AppContext& context,
                                          Database* db = nullptr);

// The framework's part before set-up: window "main" from the record, hidden.
Status create_main_window(platform::Platform& platform, const shell::AppContext& context,
                          Database* db = nullptr);

// The single instance of the history's folder: every start on the same
// history meets there, whatever its environment.
Result<platform::ClaimOutcome> claim_history_instance(
    const platform::SecondInstanceMessage& message);

// Runs the program; returns its exit code (101 for a fatal start-up error).
int run_app(int argc, const char* const* argv, const StartupOptions& options);

}  // namespace tandrell::app
