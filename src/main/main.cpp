// Tandrell's entry: the XDG folders, the compressed web UI and the GTK
// platform handed to the start-up sequence.
#include <cstdio>
#include <cstdlib>

#include "commands/drag_out_commands.h"
#include "main/startup.h"
#include "main/ui_assets.h"
#include "platform/file_icons.h"
#include "platform/file_manager.h"
#include "platform/global_shortcut.h"
#include "platform/key_input.h"
#include "platform/known_folders.h"
#include "platform/linux/linux_platform.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "shell/app_config.h"
#include "shell/error_transport_http.h"

int main(int argc, char** argv) {
  using namespace tandrell;
  platform::set_known_folders(platform::make_xdg_known_folders());

  app::StartupOptions options;
  options.ui_files = ui_assets();
  options.make_platform = [&argc, &argv]() { return platform::make_linux_platform(&argc, &argv); };
  options.claim_instance = [](const platform::SecondInstanceMessage& message) {
    return platform::claim_user_single_instance(std::string(shell::kAppIdentifier), message);
  };
  options.make_tray_icons = [] { return platform::make_gtk_tray_icons(); };
  options.make_global_shortcuts = [](platform::ShortcutHandler handler) {
    return platform::make_x11_global_shortcuts(std::move(handler));
  };
  options.make_key_input = [] { return platform::make_xtest_key_input(); };
  options.error_transport = shell::make_http_error_transport();
  platform::set_file_icons(platform::make_gtk_file_icons());
  platform::set_file_manager(platform::make_desktop_file_manager());
  // Files of drags from an earlier run are no longer needed by anyone.
  commands::clear_drag_folder();
  const int code = app::run_app(argc, argv, options);

  // Threads of the web view and the core may still run; end without
  // unwinding static objects under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
