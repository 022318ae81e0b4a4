#include "main/startup.h"

#include "clipboard/clipboard_monitor.h"
#include "commands/window_commands.h"
#include "common/log.h"
#include "database/database.h"
#include "ipc/command_table.h"
#include "ipc/store_commands.h"
#include "main/plugin_commands.h"
#include "platform/known_folders.h"
#include "shell/crash_counter.h"
#include "shell/permissions.h"
#include "shell/startup_log.h"

namespace tandrell::app {

namespace {

// A fatal start-up error ends the process with this code.
constexpr int kFatalExitCode = 101;

}  // namespace

platform::WindowOptions window_options(const shell::WindowConfig& r, const shell::Icon& icon) {
  platform::WindowOptions o;
  o.label = r.label;
  o.title = r.title;
  o.width = static_cast<int>(r.width);
  o.height = static_cast<int>(r.height);
  o.visible = r.visible;
  o.decorations = r.decorations;
  o.transparent = r.transparent;
  o.resizable = r.resizable;
  o.skip_taskbar = r.skip_taskbar;
  o.focus = r.focus;
  o.always_on_top = r.always_on_top;
  o.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  o.icon_width = static_cast<int>(icon.width);
  o.icon_height = static_cast<int>(icon.height);
  return o;
}

platform::WebViewOptions web_view_options(const shell::AppContext& context) {
  platform::WebViewOptions o;
  const shell::WindowConfig* main = context.main_window();
  std::string page = main ? main->url : "index.html";
  o.page = page.starts_with('/') ? page : "/" + page;
  o.files = context.assets;
  // Web storage lives beside the log under the application's own folder, so
  // it survives restarts.
  if (auto local = platform::known_folders().local_app_data()) {
    const auto base = *local / std::string(shell::kAppIdentifier) / "webview";
    o.data_dir = base / "data";
    o.cache_dir = base / "cache";
  }
  return o;
}

Status setup_app(const std::shared_ptr<platform::Platform>& app, const shell::AppContext& context,
                 std::shared_ptr<Database> db) {
  platform::Platform& platform = *app;
  // The framework's part: window "main" from the record, hidden.
  if (const shell::WindowConfig* record = context.main_window(); record && record->create) {
    auto created = platform.create_window(window_options(*record, context.default_window_icon),
                                          web_view_options(context));
    if (!created.ok()) return make_error(created.error());
  }
  // The watcher keeps its share of the application and the database for the
  // life of the process; set-up goes on whether or not it started.
  if (Status watcher = start_clipboard_monitor(app, db); watcher.ok()) {
    log_out("Clipboard monitor started successfully");
  } else {
    log_err("Failed to start clipboard monitor: " + watcher.error());
  }
  // The clipboard watcher, shortcut, tray icon, heartbeat and health check
  // join this step with their own features.
  auto window = platform.get_window(commands::kMainWindowLabel);
  if (!window) return {};
  commands::reposition_to_cursor_monitor(*window, db.get());
  // Backdrops (blur effects) have no counterpart here.
  commands::show_and_focus(*window);
  return {};
}

int run_app(int argc, const char* const* argv, const StartupOptions& options) {
  if (options.redirect_logs) shell::redirect_logs_when_detached();
  // Held until the program ends.
  auto reporter = shell::start_error_reporting(options.error_transport);
  shell::detect_screenshot_mode(argc, argv);
  shell::record_startup();

  auto opened = init_database();
  if (!opened.ok()) {
    log_errf("Failed to initialize database: {}", opened.error());
    return kFatalExitCode;
  }
  std::shared_ptr<Database> db = std::move(opened).value();

  auto state = std::make_shared<AppState>();
  state->db = db;
  auto table = std::make_shared<ipc::CommandTable>();
  ipc::register_core_commands(*table);
  commands::register_window_commands(*table);
  auto dispatcher = std::make_shared<ipc::Dispatcher>(state, table);

  const platform::EmbeddedFiles files = options.ui_files;
  shell::ContextThreadError failure;
  auto built = shell::spawn_context_thread(
      [files]() { return shell::context_creation_thread(files); },
      "generated context creator", shell::kContextThreadStackSize, &failure);
  if (!built.ok()) {
    log_err(built.error());
    return kFatalExitCode;
  }
  auto context = std::make_shared<const shell::AppContext>(std::move(built).value());

  auto made = options.make_platform ? options.make_platform()
                                    : Result<std::shared_ptr<platform::Platform>>(
                                          make_error("no platform"));
  if (!made.ok()) {
    log_errf("error while running tandrell application: {}", made.error());
    return kFatalExitCode;
  }
  std::shared_ptr<platform::Platform> platform = std::move(made).value();
  state->app = platform;
  state->events = std::shared_ptr<platform::EventSink>(platform, &platform->events());

  std::weak_ptr<platform::Platform> weak_platform = platform;
  platform->set_page_message_handler(
      [dispatcher, context, weak_platform](std::string command, std::string args,
                                           platform::PageReply reply) {
        if (shell::is_plugin_command(command)) {
          auto p = weak_platform.lock();
          if (!p) return reply(make_error("the application has ended"));
          handle_plugin_command(context->permissions, *p, command, args, reply);
          return;
        }
        dispatcher->handle_message(std::move(command), args, std::move(reply));
      });

  return platform->run([platform, context, db]() -> Status {
    Status s = setup_app(platform, *context, db);
    if (!s.ok()) log_errf("Failed to setup app: {}", s.error());
    return s;
  });
}

}  // namespace tandrell::app
