// The set-up step and the tray, shortcut and second-start handlers on the
// headless platform, with a real database and recording tray and shortcuts.
#include "main/setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "database/db_fixture.h"
#include "main/shell_events.h"
#include "main/startup.h"
#include "platform/headless/headless_platform.h"
#include "shell/crash_counter.h"
#include "shell/process_flags.h"
#include "shell/shortcut.h"

namespace tandrell::app {
namespace {

using platform::headless::HeadlessPlatform;
using platform::headless::HeadlessWindow;

// Gives set-up a real database from DbTest and a headless platform, with a tray and shortcut
// service that record what they are asked; the hooks record the start-up steps in `steps` in place
// of starting real ones.
class SetupTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The shared state must name the very objects the tests inspect, or set-up would act on others
    // and every check here would look at untouched ones.
    state->db = db;
    state->app = app;
    state->trays = trays;
    state->shortcuts = shortcuts;
    // The clipboard monitor hook returns `watcher_result`; left default-constructed, set-up counts
    // it as a success and prints the success line.
    hooks.start_clipboard_monitor = [this](std::shared_ptr<platform::AppHandle>,
                                           std::shared_ptr<Database>) {
      steps.push_back("watcher");
      return watcher_result;
    };
    hooks.start_heartbeat = [this](std::shared_ptr<AppState>) { steps.push_back("heartbeat"); };
    hooks.start_health_check = [this] { steps.push_back("health"); };
    // 32 × 32 pixels × 4 bytes each gives 4096 bytes, the size the tray's options are later
    // checked for.
    icon_rgba.assign(32 * 32 * 4, 0x80);
    icon = shell::Icon{32, 32, icon_rgba};
  }
  // `screenshot_mode` is a process-wide flag; resetting it keeps one test's setting out of the
  // next.
  void TearDown() override { screenshot_mode = false; }

  // Creates a hidden window and returns it under the name "main"; tests that never call this run
  // set-up with no main window at all.
  std::shared_ptr<HeadlessWindow> make_window() {
    platform::WindowOptions o;
    o.visible = false;
    EXPECT_TRUE(app->create_window(o, {}).ok());
    return app->window("main");
  }
  // Runs set-up; returns its outcome with what it wrote to both streams.
  Status run_setup() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Status s = setup_app(app, state, icon, hooks);
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    return s;
  }
  std::string setting(const std::string& key) { return db->read_setting(key)->value_or("<none>"); }
  // Ids of the registered shortcuts in registration order; the tests expect exactly one, the
  // default's.
  std::vector<std::uint32_t> registered() {
    std::vector<std::uint32_t> ids;
    for (const auto& s : shortcuts->registered()) ids.push_back(s.shortcut_id);
    return ids;
  }
  // The icon recorded under the main tray id, or null when set-up stopped before building a tray.
  std::shared_ptr<platform::RecordingTrayIcon> tray() {
    return trays->recorded(shell::kMainTrayId);
  }

  std::shared_ptr<HeadlessPlatform> app = std::make_shared<HeadlessPlatform>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<platform::RecordingTrayIcons> trays =
      std::make_shared<platform::RecordingTrayIcons>();
  // Each press reaches `on_global_shortcut` with the fixture's app and database; `this` is
  // captured, so when a test replaces `app` the presses reach the new platform.
  std::shared_ptr<platform::RecordingShortcutService> shortcuts =
      std::make_shared<platform::RecordingShortcutService>(
          [this](const platform::ParsedShortcut& s, platform::ShortcutState st, std::uint32_t t) {
            on_global_shortcut(*app, db.get(), s, st, t);
          });
  SetupHooks hooks;
  Status watcher_result;
  // The order in which set-up called the hooks, checked against the expected order of its stages.
  std::vector<std::string> steps;
  std::vector<std::uint8_t> icon_rgba;
  shell::Icon icon;
  std::string out, err;
};

TEST_F(SetupTest, AFirstStartRegistersControlBBuildsTheTrayAndShowsTheWindow) {
  auto window = make_window();
  ASSERT_TRUE(run_setup().ok()) << err;
  EXPECT_EQ(out,
            "Clipboard monitor started successfully\n"
            "Global shortcut 'CmdOrCtrl+B' registered\n"
            "System tray created\n");
  EXPECT_EQ(err, "");
  // One registration only, that of the default shortcut.
  EXPECT_EQ(registered(), std::vector<std::uint32_t>{0x80014});
  EXPECT_EQ(steps, (std::vector<std::string>{"watcher", "heartbeat", "health"}));

  auto icon_made = tray();
  ASSERT_TRUE(icon_made);
  EXPECT_TRUE(*icon_made->is_visible());
  // No recorded calls means the tray icon was never hidden after it was built.
  EXPECT_TRUE(icon_made->calls().empty());
  const auto& o = icon_made->options();
  EXPECT_EQ(o.tooltip, "Tandrell - Clipboard Manager");
  EXPECT_EQ(o.icon_rgba.size(), 4096u);
  ASSERT_EQ(o.menu.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> menu = {
      {"show_hide", "Show/Hide"},
      {"settings", "Settings..."},
      {"check_updates", "Check for Updates"},
      {"quit", "Quit"}};
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(o.menu[i].id, menu[i].first);
    EXPECT_EQ(o.menu[i].text, menu[i].second);
    EXPECT_TRUE(o.menu[i].enabled);
  }
  // Placed along the bottom of the 1920x1080 monitor, on top, shown, focused.
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(window->always_on_top());
  EXPECT_EQ(window->calls().back(), "focus");
  // The window's bottom edge, y plus its height, meets the 1080-pixel monitor's bottom.
  EXPECT_EQ(window->position().y + static_cast<std::int32_t>(window->size().height), 1080);
}

// "Start Hidden" keeps the window hidden at start (the shortcut shows it);
// a first start's tutorial and screenshot mode still show it.
TEST_F(SetupTest, StartHiddenKeepsTheWindowHiddenUnlessTheTutorialOrScreenshotsNeedIt) {
  struct Case {
    const char* start_hidden;
    const char* tutorial_completed;
    bool screenshots;
    bool shown;
  };
  // Only the first case stays hidden: "Start Hidden" on, tutorial done and no screenshot mode;
  // each of the other three turns one of these so the window shows.
  for (const Case& c : {Case{"true", "true", false, false}, Case{"false", "true", false, true},
                        Case{"true", "false", false, true}, Case{"true", "true", true, true}}) {
    SCOPED_TRACE(std::string(c.start_hidden) + " " + c.tutorial_completed +
                 (c.screenshots ? " screenshots" : ""));
    // A fresh platform and tray for each case keep an earlier case's window and icon out of the
    // checks; the shortcut service is shared, hence the `unregister_all` at the end of each pass.
    app = std::make_shared<HeadlessPlatform>();
    state->app = app;
    state->trays = trays = std::make_shared<platform::RecordingTrayIcons>();
    ASSERT_TRUE(db->update_setting("start_hidden", c.start_hidden).ok());
    ASSERT_TRUE(db->update_setting("tutorial_completed", c.tutorial_completed).ok());
    screenshot_mode = c.screenshots;
    std::vector<std::string> kept_hidden;
    // Called only when set-up keeps the window hidden, so `kept_hidden` stays empty exactly when
    // the window is shown.
    hooks.keep_hidden_at_start = [&](std::shared_ptr<platform::Window>) {
      kept_hidden.push_back("kept");
    };
    auto window = make_window();
    ASSERT_TRUE(run_setup().ok()) << err;
    EXPECT_EQ(window->visible(), c.shown);
    EXPECT_EQ(kept_hidden.empty(), c.shown);
    // The "Start hidden" line is printed only in the case that keeps the window hidden.
    EXPECT_EQ(out.find("Start hidden") == std::string::npos, c.shown) << out;
    if (!c.shown) {
      toggle_main_window(*app, db.get());
      EXPECT_TRUE(window->visible()) << "the shortcut shows a window that started hidden";
    }
    (void)shortcuts->unregister_all();
  }
}

TEST_F(SetupTest, AStoredShortcutThatDoesNotParseIsReplacedByTheDefault) {
  // "B" has no modifier, so it fails to parse; set-up registers the default and writes it back in
  // place of the stored value.
  ASSERT_TRUE(db->update_setting("shortcut", "B").ok());
  ASSERT_TRUE(run_setup().ok());
  EXPECT_EQ(err,
            "Failed to parse shortcut 'B': At least one modifier (Ctrl, Shift, Alt, Cmd) is "
            "required, using default\n");
  EXPECT_NE(out.find("Global shortcut 'CmdOrCtrl+B' registered\n"), std::string::npos) << out;
  EXPECT_EQ(setting("shortcut"), "CmdOrCtrl+B");
  EXPECT_EQ(registered(), std::vector<std::uint32_t>{0x80014});
}

TEST_F(SetupTest, ATakenShortcutFallsBackToControlB) {
  ASSERT_TRUE(db->update_setting("shortcut", "Alt+F4").ok());
  // The stored Alt+F4 parses but is taken, so set-up falls back to the default and stores it as
  // well.
  shortcuts->set_taken(*shell::parse_shortcut("Alt+F4"));
  ASSERT_TRUE(run_setup().ok());
  EXPECT_EQ(err,
            "Failed to register shortcut 'Alt+F4': the key combination is already taken by another "
            "application, trying default\n");
  EXPECT_NE(out.find("Global shortcut 'CmdOrCtrl+B' registered\n"), std::string::npos) << out;
  EXPECT_EQ(setting("shortcut"), "CmdOrCtrl+B");
  EXPECT_EQ(registered(), std::vector<std::uint32_t>{0x80014});
}

// With the default taken too, set-up returns the registration error, leaves the stored value alone
// and stops before the tray, heartbeat and health check: only the watcher, started first, has run.
TEST_F(SetupTest, WhenControlBIsTakenTooSetUpFailsBeforeTheTray) {
  ASSERT_TRUE(db->update_setting("shortcut", "Alt+F4").ok());
  shortcuts->set_taken(*shell::parse_shortcut("Alt+F4"));
  shortcuts->set_taken(shell::default_shortcut());
  Status s = run_setup();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the key combination is already taken by another application");
  EXPECT_EQ(setting("shortcut"), "Alt+F4");
  EXPECT_EQ(tray(), nullptr);
  EXPECT_EQ(steps, std::vector<std::string>{"watcher"});
}

TEST_F(SetupTest, AMissingShortcutRowUsesTheDefaultWithoutStoringIt) {
  // With both rows gone, set-up uses the default shortcut and shows the tray icon but writes
  // neither row.
  exec("DELETE FROM settings WHERE key IN ('shortcut', 'show_menu_bar_icon')");
  ASSERT_TRUE(run_setup().ok());
  EXPECT_EQ(registered(), std::vector<std::uint32_t>{0x80014});
  EXPECT_EQ(setting("shortcut"), "<none>");
  EXPECT_TRUE(*tray()->is_visible());
  EXPECT_EQ(setting("show_menu_bar_icon"), "<none>");
}

TEST_F(SetupTest, TheTrayIconIsHiddenUnlessTheSwitchReadsExactlyTrue) {
  // Each stored value differs from "true", if only in case or by being empty, and each one leads
  // to a single "hide" on the freshly built icon.
  for (const char* stored : {"false", "", "True", "TRUE"}) {
    // A new recorder for each pass, so `tray()` returns the icon built in this run of set-up.
    trays = std::make_shared<platform::RecordingTrayIcons>();
    state->trays = trays;
    ASSERT_TRUE(db->update_setting("show_menu_bar_icon", stored).ok());
    ASSERT_TRUE(run_setup().ok());
    EXPECT_EQ(tray()->calls(), std::vector<std::string>{"hide"}) << "'" << stored << "'";
  }
}

TEST_F(SetupTest, AWatcherThatCannotStartIsReportedAndSetUpGoesOn) {
  // A watcher failure goes to stderr and drops the success line from stdout, but the shortcut,
  // tray, heartbeat and health check still follow.
  watcher_result = make_error("no clipboard");
  ASSERT_TRUE(run_setup().ok());
  EXPECT_EQ(err, "Failed to start clipboard monitor: no clipboard\n");
  EXPECT_EQ(out, "Global shortcut 'CmdOrCtrl+B' registered\nSystem tray created\n");
  EXPECT_EQ(steps, (std::vector<std::string>{"watcher", "heartbeat", "health"}));
}

TEST_F(SetupTest, ATrayThatCannotBeBuiltFailsSetUp) {
  // A tray that cannot be built ends set-up, with the tray's own error as its result.
  trays->fail_build("no tray");
  Status s = run_setup();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no tray");
}

TEST_F(SetupTest, WithoutWindowMainTheWindowStageIsSkipped) {
  // Without a "main" window set-up still succeeds and calls the same hooks in the same order; only
  // the placing and showing of the window is left out.
  ASSERT_TRUE(run_setup().ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"watcher", "heartbeat", "health"}));
}

TEST_F(SetupTest, TheShortcutTogglesOnPressesOnly) {
  auto window = make_window();
  ASSERT_TRUE(run_setup().ok());
  const auto ctrl_b = shell::default_shortcut();
  ::testing::internal::CaptureStdout();
  // Set-up left the window shown, so the first press hides it; the release in between is ignored,
  // and the second press shows it again.
  shortcuts->press(ctrl_b, platform::ShortcutState::Pressed);
  EXPECT_FALSE(window->visible());
  shortcuts->press(ctrl_b, platform::ShortcutState::Released);
  EXPECT_FALSE(window->visible());
  shortcuts->press(ctrl_b, platform::ShortcutState::Pressed);
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Window hidden\nWindow shown and focused\n");

  // The window shown by a key press asks for the focus with the key's time,
  // which a window manager needs before it moves the focus to it.
  shortcuts->press(ctrl_b, platform::ShortcutState::Pressed, 1001);
  EXPECT_FALSE(window->visible());
  window->clear_calls();
  shortcuts->press(ctrl_b, platform::ShortcutState::Pressed, 4242);
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(window->calls().back(), "focus(at 4242)");

  // In screenshot mode a shown window stays and nothing is printed.
  screenshot_mode = true;
  ::testing::internal::CaptureStdout();
  shortcuts->press(ctrl_b, platform::ShortcutState::Pressed);
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SetupTest, TheTrayIconAndItsMenu) {
  auto window = make_window();
  ASSERT_TRUE(run_setup().ok());
  auto icon_made = tray();
  using platform::TrayButton;
  using platform::TrayButtonState;

  // Only a left button coming up toggles.
  icon_made->click(TrayButton::Left, TrayButtonState::Pressed);
  icon_made->click(TrayButton::Right, TrayButtonState::Released);
  icon_made->click(TrayButton::Left, TrayButtonState::Released,
                   platform::TrayEventKind::DoubleClick);
  EXPECT_TRUE(window->visible());
  icon_made->click(TrayButton::Left, TrayButtonState::Released);
  EXPECT_FALSE(window->visible());

  ::testing::internal::CaptureStdout();
  // "Check for Updates" prints and emits an event but leaves the window as it is; "Settings" shows
  // the window and emits its own event.
  icon_made->choose("check_updates");
  EXPECT_FALSE(window->visible());
  icon_made->choose("settings");
  EXPECT_TRUE(window->visible());
  icon_made->choose("show_hide");
  EXPECT_FALSE(window->visible());
  // An id that differs only in case matches no item, so no exit code is set.
  icon_made->choose("Quit");  // ids compare exactly
  EXPECT_EQ(app->exit_code(), std::nullopt);
  icon_made->choose("quit");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Check for Updates clicked\nSettings clicked\nWindow hidden\nQuit requested\n");
  EXPECT_EQ(app->exit_code(), 0);
  std::vector<std::string> names;
  for (const auto& e : app->recorded_events().events()) names.push_back(e.name);
  // Only these two menu items emit events, and they arrive in the order they were chosen.
  EXPECT_EQ(names, (std::vector<std::string>{"check-for-updates", "open-settings"}));
}

TEST_F(SetupTest, SettingsWithoutAWindowOnlyPrints) {
  ASSERT_TRUE(run_setup().ok());
  ::testing::internal::CaptureStdout();
  // With no window, "Settings" prints its line and emits nothing.
  tray()->choose("settings");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Settings clicked\n");
  EXPECT_TRUE(app->recorded_events().events().empty());
}

TEST(SecondInstance, ASingleLinkOfTheSchemeReachesTheWebUi) {
  auto app = std::make_shared<HeadlessPlatform>();
  platform::WindowOptions o;
  o.visible = false;
  ASSERT_TRUE(app->create_window(o, {}).ok());
  DeepLinks links({"tandrell"});

  // A start with no link, one with two links, one with another scheme and one whose scheme merely
  // begins with the right one are all ignored.
  on_second_instance(*app, links, {{"tandrell"}, "/"});
  on_second_instance(*app, links, {{"tandrell", "tandrell://a", "tandrell://b"}, "/"});
  on_second_instance(*app, links, {{"tandrell", "https://example.com/auth-callback"}, "/"});
  on_second_instance(*app, links, {{"tandrell", "tandrellx://auth-callback"}, "/"});
  EXPECT_TRUE(app->recorded_events().events().empty());
  EXPECT_EQ(links.current(), std::nullopt);

  // The scheme is matched without regard to case, the link is trimmed of the space and newline
  // around it and keeps its own case, and the program path in the first argument plays no part.
  on_second_instance(*app, links,
                     {{"/usr/bin/tandrell", " TANDRELL://auth-callback?code=7\n"}, "/"});
  auto events = app->recorded_events().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "deep-link://new-url");
  EXPECT_EQ(events[0].payload, nlohmann::ordered_json::array({"TANDRELL://auth-callback?code=7"}));
  EXPECT_EQ(links.current(), std::vector<std::string>{"TANDRELL://auth-callback?code=7"});
  // Focus is asked for; a hidden window stays hidden.
  auto window = app->window("main");
  EXPECT_FALSE(window->visible());
  // Every call the window received is a focus request; nothing shows the hidden window.
  for (const auto& call : window->calls()) EXPECT_EQ(call, "focus");
}

// Handing over and ending is a later start's whole, successful run: six in a
// row count no crash and leave the running program's files alone.
TEST(SecondInstance, LaterStartsHandOverEndWithZeroAndCountNoCrash) {
  testing::ScopedKnownFolders folders;
  auto app = std::make_shared<HeadlessPlatform>();
  StartupOptions options;
  // Logs are not redirected, so the printed lines stay in the captured stdout.
  options.redirect_logs = false;
  options.make_platform = [app]() -> Result<std::shared_ptr<platform::Platform>> {
    return std::shared_ptr<platform::Platform>(app);
  };
  // The real claim on the history, so the later starts find the first run holding it.
  options.claim_instance = claim_history_instance;
  int removals = 0;
  options.remove_earlier_runs_files = [&removals] { ++removals; };
  bool second_made_a_platform = false;
  std::vector<int> second_codes;
  std::optional<shell::CrashCounter> counted_before;
  // The script runs inside the first run's event loop while it holds the claim; the crash counter
  // is read there, while that run is up.
  app->set_script([&](HeadlessPlatform& p) {
    counted_before = shell::load_crash_counter();
    // The later start runs inside the running one's event loop here.
    StartupOptions later = options;
    // A later start must hand over without making a platform; if it tried, this flag would be set
    // and the start would get an error.
    later.make_platform = [&]() -> Result<std::shared_ptr<platform::Platform>> {
      second_made_a_platform = true;
      return make_error("a second platform");
    };
    const char* argv[] = {"tandrell", "tandrell://auth-callback?code=42"};
    // Six later starts with the same link, each returning its own exit code.
    for (int i = 0; i < 6; ++i) second_codes.push_back(run_app(2, argv, later));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Hand-overs arrive without waiting for one another: wait up to 10 s for all six events before
    // ending the first run.
    while (p.recorded_events().events().size() < 6 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p.exit(0);
  });
  const char* argv[] = {"tandrell"};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_app(1, argv, options), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(second_codes, std::vector<int>(6, 0));
  EXPECT_FALSE(second_made_a_platform);
  // `remove_earlier_runs_files` ran only once, in the first run; the six later starts never called
  // it.
  EXPECT_EQ(removals, 1) << "only the running program removes what earlier runs left";
  ASSERT_TRUE(counted_before);
  EXPECT_EQ(shell::load_crash_counter(), *counted_before);
  EXPECT_EQ(out.find("consecutive crashes"), std::string::npos) << out;
  // No "Startup #2" line is printed, so the later starts print no start-up line of their own.
  EXPECT_EQ(out.find("Startup #2"), std::string::npos) << out;
  auto events = app->recorded_events().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "deep-link://new-url");
  EXPECT_EQ(events.back().payload,
            nlohmann::ordered_json::array({"tandrell://auth-callback?code=42"}));
}

// A start on a history whose claim another process holds: the running
// program reached (hand-over, 0), not reached (1), or no claim to be had at
// all (the start goes on). None of them removes what a running program may
// be using: the drag folder's files, or a file the history recorded ahead of
// its row.
TEST(SecondInstance, StartsThatCannotTellTheHistoryIsTheirsRemoveNothing) {
  // How the process holding the history's claim behaves: it answers a hand-over, it holds the lock
  // without answering, or no lock can be taken at all.
  enum class Other { answers, silent, unknowable };
  for (Other other : {Other::answers, Other::silent, Other::unknowable}) {
    SCOPED_TRACE(static_cast<int>(other));
    testing::ScopedKnownFolders folders;
    const auto data = data_folder().value();
    {
      auto db = init_database();
      ASSERT_TRUE(db.ok()) << db.error();
      // The history records the file ahead of its row while half of it is already on disk, so a
      // start that removed what earlier runs left would delete it.
      ASSERT_TRUE((*db)->record_stored_file("copy-in-progress.bin").ok());
    }
    testing::write_file(data / "images" / "copy-in-progress.bin", "half a copy");
    std::unique_ptr<platform::InstanceClaim> running;
    int held = -1;
    if (other == Other::answers) {
      // This process claims the history and serves hand-overs, so the start hands over and ends
      // with 0.
      auto claimed = claim_history_instance({{"tandrell"}, "/"});
      ASSERT_TRUE(claimed.ok());
      running = std::move(std::get<std::unique_ptr<platform::InstanceClaim>>(*claimed));
      ASSERT_TRUE(running);
      running->serve([](platform::SecondInstanceMessage) {});
    } else if (other == Other::silent) {
      // An exclusive `flock` on the lock file, with nobody serving: the start cannot reach the
      // holder and ends with 1.
      held = ::open((data / "tandrell.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    } else {
      // A folder in place of the lock file means no lock can be taken; the start goes on and says
      // on stderr that it cannot tell.
      std::filesystem::create_directory(data / "tandrell.lock");  // no lock to be had
    }

    auto app = std::make_shared<HeadlessPlatform>();
    // The script exits at once, for the case where the start goes on and runs the event loop.
    app->set_script([](HeadlessPlatform& p) { p.exit(0); });
    StartupOptions options;
    options.redirect_logs = false;
    options.make_platform = [app]() -> Result<std::shared_ptr<platform::Platform>> {
      return std::shared_ptr<platform::Platform>(app);
    };
    options.claim_instance = claim_history_instance;
    int removals = 0;
    options.remove_earlier_runs_files = [&removals] { ++removals; };
    const char* argv[] = {"tandrell"};
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const int code = run_app(1, argv, options);
    (void)::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, other == Other::silent ? 1 : 0) << err;
    // None of the three starts removes files, not even the one that goes on running.
    EXPECT_EQ(removals, 0);
    EXPECT_EQ(testing::read_file(data / "images" / "copy-in-progress.bin"), "half a copy");
    if (other == Other::unknowable) {
      EXPECT_NE(err.find("cannot tell whether the program runs on"), std::string::npos) << err;
    }
    // Closing the descriptor releases the `flock` before the next case.
    if (held >= 0) ::close(held);
  }
}

}  // namespace
}  // namespace tandrell::app
