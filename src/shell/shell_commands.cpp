/*
 * Registers the shell's own commands, each a name, a parameter list and a short lambda. The
 * screenshot flag is read from its atomic on every call, and restore_previous_app_focus and
 * open_accessibility_settings accept the call and do nothing. The other commands forward to the
 * app config and log functions.
 */
#include "shell/shell_commands.h"

#include "shell/app_config.h"
#include "shell/crash_counter.h"
#include "shell/process_flags.h"

namespace tandrell::shell {

using namespace ipc;

void register_shell_commands(CommandTable& t) {
  t.add("is_screenshot_mode", params(), [] { return screenshot_mode.load(); });
  // Dragging a card out hides the window first; the focus goes back by itself.
  t.add("restore_previous_app_focus", params(A), [](platform::AppHandle*) {});
  t.add("open_accessibility_settings", params(), [] {});
  t.add("signal_app_ready", params(), [] { return mark_app_ready(); });
  t.add("get_app_version", params(A),
        [](platform::AppHandle*) { return std::string(app_version()); });
  t.add("get_log_content", params(), [] { return get_log_content(); });
  // js_log hands nothing back to the web UI.
  t.add("js_log", params(text("level"), text("msg")),
        [](std::string level, std::string msg) { js_log(level, msg); });
}

}  // namespace tandrell::shell
