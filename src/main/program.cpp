// The whole program behind its entry: the XDG folders, the compressed web UI
// and the GTK platform handed to the start-up sequence.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/drag_out_commands.h"
#include "main/program.h"
#include "main/startup.h"
#include "main/ui_assets.h"
#include "platform/credential_store.h"
#include "platform/file_icons.h"
#include "platform/file_manager.h"
#include "platform/global_shortcut.h"
#include "platform/key_input.h"
#include "platform/known_folders.h"
#include "platform/launch_at_login.h"
#include "platform/linux/gl_choice.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/own_environment.h"
#include "platform/linux/script_jit.h"
#include "platform/tray.h"
#include "shell/error_transport_http.h"

namespace tandrell {

void program_main(int argc, char** argv) {
  platform::keep_gl_driver_out();
  platform::keep_script_jit_out();
  platform::mark_script_heap_on_one_thread();
  platform::set_known_folders(platform::make_xdg_known_folders());

  app::StartupOptions options;
  options.ui_files = ui_assets();
  options.make_platform = [&argc, &argv]() { return platform::make_linux_platform(&argc, &argv); };
  options.claim_instance = app::claim_history_instance;
  options.make_tray_icons = [] { return platform::make_gtk_tray_icons(); };
  options.make_global_shortcuts = [](platform::ShortcutHandler handler) {
    return platform::make_x11_global_shortcuts(std::move(handler));
  };
  options.make_key_input = [] { return platform::make_xtest_key_input(); };
  options.make_credential_store = [] { return platform::make_secret_service_store(); };
  options.report_start_failure = [](const app::StartFailure& failure) {
    std::string detail = failure.error;
    if (!failure.file.empty()) {
      detail += "\n\nFile: " + failure.file +
                "\n\nThe file was left as it is. Moving it elsewhere starts an empty history.";
    }
    platform::show_error_dialog(failure.title, detail);
  };
  options.make_launch_at_login = []() -> std::shared_ptr<platform::LaunchAtLogin> {
    auto config = platform::known_folders().roaming_app_data();
    auto program = platform::running_program();
    if (!config || !program.ok()) return nullptr;
    return platform::make_xdg_autostart(*config, *program);
  };
  options.error_transport = shell::make_http_error_transport();
  // Resolved now: once an update replaced the file, /proc/self/exe names the
  // old, deleted one.
  if (auto program = platform::running_program(); program.ok()) options.program = *program;
  options.relaunch = [](const std::filesystem::path& program) {
    const std::string path = program.string();
    char* const args[] = {const_cast<char*>(path.c_str()), nullptr};
    // The new program chooses its GL for itself, from beside its own file.
    std::vector<std::string> environment = platform::environment_for_other_programs();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(path.c_str(), args, envp.data());
    std::perror("execve");
  };
  platform::set_file_icons(platform::make_gtk_file_icons());
  platform::set_file_manager(platform::make_desktop_file_manager());
  // Files of drags from an earlier run are no longer needed by anyone.
  options.remove_earlier_runs_files = [] { commands::clear_drag_folder(); };
  const int code = app::run_app(argc, argv, options);

  // Threads of the web view and the core may still run; end without
  // unwinding static objects under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tandrell
