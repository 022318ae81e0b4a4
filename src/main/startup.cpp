#include "main/startup.h"

#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "clipboard/capture/clipboard_monitor.h"
#include "clipboard/og/link_preview_pool.h"
#include "commands/window_commands.h"
#include "common/log.h"
#include "common/private_files.h"
#include "database/database.h"
#include "ipc/command_table.h"
#include "ipc/store_commands.h"
#include "main/page_config.h"
#include "main/plugin_commands.h"
#include "main/setup.h"
#include "main/shell_events.h"
#include "platform/known_folders.h"
#include "shell/config_data.h"
#include "shell/crash_counter.h"
#include "shell/permissions.h"
#include "shell/process_flags.h"
#include "shell/setup_commands.h"
#include "shell/startup_log.h"
#include "shell/tutorial_seed.h"

namespace tandrell::app {

namespace {

// A fatal start-up error ends the process with this code.
constexpr int kFatalExitCode = 101;

// How long quitting may spend storing the clipboard changes still waiting.
constexpr std::chrono::seconds kQuitStoreLimit{10};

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

platform::WebViewOptions web_view_options(const shell::AppContext& context, Database* db) {
  platform::WebViewOptions o;
  if (db != nullptr) {
    if (auto theme = db->read_setting("theme"); theme.ok() && *theme) o.theme = **theme;
  }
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
  // The service addresses of this build are the page's only destinations
  // outside the program.
  const shell::ServiceSettings& services = shell::service_settings();
  for (const std::string* url : {&services.product_service_url, &services.update_server_url,
                                 &services.sync_api_url, &services.auth_service_url}) {
    if (!url->empty()) o.connect_to.push_back(*url);
  }
  o.page_config = page_config(services, shell::tutorial_page_url());
  if (!services.product_service_url.empty()) {
    if (auto pattern = news_cors_pattern(services.product_service_url)) {
      o.cors_allowlist.push_back(*pattern);
    }
  }
  return o;
}

Status create_main_window(platform::Platform& platform, const shell::AppContext& context,
                          Database* db) {
  if (const shell::WindowConfig* record = context.main_window(); record && record->create) {
    auto created = platform.create_window(window_options(*record, context.default_window_icon),
                                          web_view_options(context, db));
    if (!created.ok()) return make_error(created.error());
  }
  return {};
}

Result<platform::ClaimOutcome> claim_history_instance(
    const platform::SecondInstanceMessage& message) {
  auto folder = data_folder();
  if (!folder.ok()) {
    log_errf("[single-instance] cannot tell whether the program runs on this history: {}",
             folder.error());
    return platform::ClaimOutcome(std::unique_ptr<platform::InstanceClaim>());
  }
  return platform::claim_single_instance(*folder, "tandrell", message);
}

int run_app(int argc, const char* const* argv, const StartupOptions& options) {
  if (options.redirect_logs) shell::redirect_logs_when_detached();
  // Held until the program ends.
  auto reporter = shell::start_error_reporting(options.error_transport);
  shell::detect_screenshot_mode(argc, argv);
  // A later start hands its arguments to the running instance and ends here,
  // before it counts itself as a start that may crash, touches the running
  // program's files, opens the history or the display: handing over and
  // ending is its whole, successful run.
  std::unique_ptr<platform::InstanceClaim> claim;
  // Whether no other program can be using this history's files.
  bool alone = true;
  const std::vector<std::string> args(argv, argv + argc);
  if (options.claim_instance) {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    auto claimed = options.claim_instance(platform::SecondInstanceMessage{args, cwd});
    if (!claimed.ok()) {
      log_errf("Failed to hand over to the running instance: {}", claimed.error());
      return 1;
    }
    if (std::holds_alternative<platform::HandedOver>(*claimed)) return 0;
    claim = std::move(std::get<std::unique_ptr<platform::InstanceClaim>>(*claimed));
    alone = claim != nullptr;
  }
  if (alone && options.remove_earlier_runs_files) options.remove_earlier_runs_files();
  shell::record_startup();
  // The log and the web view's storage; earlier installs left them readable
  // by every local user. (The history's own folder is tightened as the
  // database opens.)
  if (auto local = platform::known_folders().local_app_data()) {
    files::make_tree_private(*local / std::string(shell::kAppIdentifier));
  }

  auto opened = init_database();
  if (!opened.ok()) {
    log_errf("Failed to initialize database: {}", opened.error());
    if (options.report_start_failure) {
      auto folder = data_folder();
      options.report_start_failure(
          StartFailure{"Failed to initialize database", opened.error(),
                       folder.ok() ? (*folder / "tandrell.db").string() : std::string()});
    }
    return kFatalExitCode;
  }
  std::shared_ptr<Database> db = std::move(opened).value();
  // What this history wrote and let go of, or wrote just before the last run
  // ended, ahead of its row; nothing else writes there yet.
  if (auto images = get_images_dir(); !images.ok()) {
    log_err(images.error());
  } else if (alone) {
    (void)remove_released_files(*images, *db);
  }

  auto state = std::make_shared<AppState>();
  state->db = db;
  if (options.sync_limits) state->sync_limits = *options.sync_limits;
  auto table = std::make_shared<ipc::CommandTable>();
  ipc::register_core_commands(*table);
  commands::register_window_commands(*table);
  shell::register_setup_commands(*table);
  auto dispatcher = std::make_shared<ipc::Dispatcher>(state, table);

  const platform::EmbeddedFiles files = options.ui_files;
  shell::ContextThreadError failure;
  auto built = shell::spawn_context_thread(
      [files]() { return shell::context_creation_thread(files); }, "generated context creator",
      shell::kContextThreadStackSize, &failure);
  if (!built.ok()) {
    log_err(built.error());
    return kFatalExitCode;
  }
  auto context = std::make_shared<const shell::AppContext>(std::move(built).value());

  // Started by a link of the deep-link scheme: the web UI asks for it.
  (void)deep_links().handle_cli_arguments(args);

  auto made = options.make_platform
                  ? options.make_platform()
                  : Result<std::shared_ptr<platform::Platform>>(make_error("no platform"));
  if (!made.ok()) {
    log_errf("error while running tandrell application: {}", made.error());
    return kFatalExitCode;
  }
  std::shared_ptr<platform::Platform> platform = std::move(made).value();
  state->app = platform;
  state->events = std::shared_ptr<platform::EventSink>(platform, &platform->events());
  if (options.make_key_input) state->keys = options.make_key_input();
  if (options.make_credential_store) state->credentials = options.make_credential_store();
  // One bounded set of preview workers for copied links and synced ones.
  state->link_previews = std::make_shared<og::LinkPreviewPool>(db, state->events);

  std::weak_ptr<platform::Platform> weak_app = platform;
  std::weak_ptr<Database> weak_db = db;
  state->trays = options.make_tray_icons ? options.make_tray_icons() : nullptr;
  if (!state->trays) state->trays = std::make_shared<platform::RecordingTrayIcons>();
  platform::ShortcutHandler on_shortcut = [weak_app, weak_db](const platform::ParsedShortcut& s,
                                                              platform::ShortcutState st,
                                                              std::uint32_t event_time) {
    if (auto p = weak_app.lock()) on_global_shortcut(*p, weak_db.lock().get(), s, st, event_time);
  };
  state->shortcuts =
      options.make_global_shortcuts ? options.make_global_shortcuts(on_shortcut) : nullptr;
  if (!state->shortcuts) {
    state->shortcuts = std::make_shared<platform::RecordingShortcutService>(on_shortcut);
  }
  if (claim) {
    claim->serve([weak_app](platform::SecondInstanceMessage message) {
      if (auto p = weak_app.lock()) on_second_instance(*p, deep_links(), message);
    });
  }

  std::weak_ptr<platform::Platform> weak_platform = platform;
  // Links the user follows out of the page obey the shell-open rules.
  platform->set_external_link_handler([weak_platform](std::string url) {
    auto p = weak_platform.lock();
    if (!p || !shell_open_target_allowed(url)) return;
    // Off the thread that saw the link: the desktop may take a moment.
    std::thread([p, url = std::move(url)] {
      if (Status s = p->open_url(url); !s.ok()) log_errf("Failed to open {}: {}", url_for_log(url), s.error());
    }).detach();
  });
  std::shared_ptr<platform::LaunchAtLogin> autostart =
      options.make_launch_at_login ? options.make_launch_at_login() : nullptr;
  auto updates = std::make_shared<AppUpdates>(
      options.updater_options ? options.updater_options() : updater::options_from_build(),
      options.program, state->events);
  // The window appears once the page has drawn its first lists.
  auto first_show = FirstShow::create(options.first_show_deadline);
  // A page that cannot load will not get ready: its window shows at once.
  platform->set_page_load_handler([first_show](platform::PageLoad load) {
    if (load == platform::PageLoad::started) {
      first_show->page_started();
    } else {
      first_show->release();
    }
  });
  platform->set_page_message_handler(
      [dispatcher, context, weak_platform, autostart, updates, first_show](
          std::string command, std::string args, platform::PageReply reply) {
        if (shell::is_plugin_command(command)) {
          auto p = weak_platform.lock();
          if (!p) return reply(make_error("the application has ended"));
          handle_plugin_command(context->permissions, p, autostart.get(), updates.get(), command,
                                args, reply);
          return;
        }
        const bool ready = command == "signal_app_ready";
        dispatcher->handle_message(std::move(command), args, std::move(reply));
        if (ready) first_show->release();
      });

  const int code = platform->run([platform, context, state, first_show]() -> Status {
    Status s = create_main_window(*platform, *context, state->db.get());
    if (s.ok()) {
      SetupHooks hooks = default_setup_hooks(state->link_previews);
      hooks.show_at_start = [first_show](std::shared_ptr<platform::Window> window) {
        // Drawn meanwhile, unseen. A window system without a window manager
        // learns the window's state only as it maps.
        if (!screenshot_mode.load()) (void)window->set_always_on_top(true);
        (void)window->map_unseen();
        first_show->arm([window] { commands::show_and_focus(*window); });
      };
      // Drawn unseen as well, so the first press of the shortcut shows a
      // finished strip; nothing arms the first showing.
      hooks.keep_hidden_at_start = [](std::shared_ptr<platform::Window> window) {
        (void)window->set_always_on_top(true);
        (void)window->map_unseen();
      };
      s = setup_app(platform, state, context->default_window_icon, hooks);
    }
    if (!s.ok()) log_errf("Failed to setup app: {}", s.error());
    return s;
  });
  // Copies already read from the clipboard are the user's; they are stored
  // before the process ends, within a bound a quitting user waits for.
  (void)stop_clipboard_monitor(kQuitStoreLimit);
  if (auto folded = db->fold_write_ahead_log(); !folded) {
    log_errf("The history keeps its write-ahead log until the next start: {}", folded.error());
  }
  updates->discard_downloads();
  if (updates->restart_requested()) {
    // The new process must be able to claim the single instance.
    claim.reset();
    if (options.relaunch && !options.program.empty()) options.relaunch(options.program);
    log_errf("Failed to restart {}", options.program.string());
  }
  return code;
}

}  // namespace tandrell::app
