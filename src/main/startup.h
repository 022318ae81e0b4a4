// The program's start, in order: log redirection, error reporting, screenshot
// mode, crash counter, database, state and dispatcher, the configuration
// thread, then the platform's event loop with the set-up step.
#pragma once

#include <functional>
#include <memory>

#include "common/result.h"
#include "platform/embedded_files.h"
#include "platform/platform.h"
#include "shell/app_config.h"
#include "shell/error_reporting.h"

namespace tandrell::app {

struct StartupOptions {
  // Off in tests: the test's own streams must stay where they are.
  bool redirect_logs = true;
  // The web UI's files (the generated table in the program).
  platform::EmbeddedFiles ui_files;
  std::shared_ptr<shell::ErrorTransport> error_transport;
  // Builds the platform once the configuration exists (opens the display).
  std::function<Result<std::shared_ptr<platform::Platform>>()> make_platform;
};

// The window record as the platform applies it.
platform::WindowOptions window_options(const shell::WindowConfig& record,
                                       const shell::Icon& icon);
// The web view of window "main": page, files and persistent web storage.
platform::WebViewOptions web_view_options(const shell::AppContext& context);

// The set-up step: window "main" sized, placed along the bottom of the
// monitor under the pointer and shown.
Status setup_app(const std::shared_ptr<platform::Platform>& platform,
                 const shell::AppContext& context, std::shared_ptr<Database> db);

// Runs the program; returns its exit code (101 for a fatal start-up error).
int run_app(int argc, const char* const* argv, const StartupOptions& options);

}  // namespace tandrell::app
