// The start-up sequence on the headless platform: folders of its own, a real
// database, the page played through the page-message handler.
#include "main/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "database/database.h"
#include "main/page_config.h"
#include "platform/headless/headless_platform.h"
#include "shell/crash_counter.h"
#include "shell/process_flags.h"
#include "support/test_env.h"

namespace tandrell::app {
namespace {

using platform::headless::HeadlessPlatform;
using Json = nlohmann::ordered_json;

Result<Json> call(HeadlessPlatform& p, const std::string& command, const std::string& args = "{}") {
  auto f = p.send_page_message(command, args);
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return make_error("no reply");
  }
  return f.get();
}

class StartupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    screenshot_mode = false;
    large_mode = false;
  }

  int start(std::vector<const char*> args, HeadlessPlatform::Script script) {
    platform->set_script(std::move(script));
    StartupOptions options;
    options.redirect_logs = false;
    options.first_show_deadline = first_show_deadline;
    options.make_platform = [this]() -> Result<std::shared_ptr<platform::Platform>> {
      made_platform = true;
      return std::shared_ptr<platform::Platform>(platform);
    };
    if (autostart) {
      options.make_launch_at_login = [this] {
        return std::shared_ptr<platform::LaunchAtLogin>(autostart);
      };
    }
    args.insert(args.begin(), "tandrell");
    return run_app(static_cast<int>(args.size()), args.data(), options);
  }

  testing::ScopedKnownFolders folders;
  std::shared_ptr<HeadlessPlatform> platform = std::make_shared<HeadlessPlatform>();
  bool made_platform = false;
  std::chrono::milliseconds first_show_deadline = FirstShow::kDefaultDeadline;
  std::shared_ptr<platform::RecordingLaunchAtLogin> autostart;
};

TEST_F(StartupTest, ShowsTheStripAndServesThePageUntilQuit) {
  std::optional<shell::CrashCounter> counted;
  std::vector<Result<Json>> replies;
  std::optional<bool> shown_before_ready;
  const int code = start({}, [&](HeadlessPlatform& p) {
    counted = shell::load_crash_counter();
    replies.push_back(call(p, "get_app_version"));
    shown_before_ready = p.window("main")->visible();
    replies.push_back(call(p, "signal_app_ready"));
    replies.push_back(call(p, "js_log", R"({"level":"info","msg":"hello"})"));
    replies.push_back(call(p, "Get_app_version"));
    replies.push_back(call(p, "quit_app"));
  });
  EXPECT_EQ(code, 0);

  // Window "main" from the embedded record, created hidden, then placed
  // along the bottom of the 1920x1080 monitor, mapped unseen so the page can
  // draw, and shown on top once the page is ready.
  auto options = platform->window_options("main");
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->visible);
  EXPECT_FALSE(options->decorations);
  EXPECT_TRUE(options->transparent);
  EXPECT_FALSE(options->resizable);
  EXPECT_TRUE(options->skip_taskbar);
  EXPECT_EQ(options->icon_width, 32);
  EXPECT_EQ(options->icon_rgba.size(), 4096u);
  auto web = platform->web_view_options("main");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->page, "/index.html");
  EXPECT_EQ(web->data_dir, folders.local() / "com.tandrell.app" / "webview" / "data");
  // The page learns the build's addresses; with no product service (the
  // default build) nothing may be read across origins.
  EXPECT_EQ(web->page_config["productServiceUrl"], "");
  EXPECT_EQ(web->page_config["syncApiUrl"], "") << "sync is off unless the build names a service";
  EXPECT_EQ(web->page_config["tutorialPageUrl"], "https://tandrell.app/tutorial");
  EXPECT_TRUE(web->page_config["contactEmail"].is_string());
  EXPECT_TRUE(web->page_config["bugReportEmail"].is_string());
  EXPECT_TRUE(web->cors_allowlist.empty());
  EXPECT_EQ(web->theme, "dark") << "the stored theme paints the first frame";
  auto window = platform->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->calls(),
            (std::vector<std::string>{"size(1920x356)", "position(0,724)", "always_on_top(1)",
                                      "map_unseen", "always_on_top(1)", "show", "focus"}));
  EXPECT_EQ(shown_before_ready, false) << "the window appears only once the page has drawn";

  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->consecutive_crashes, 1u);
  EXPECT_EQ(shell::load_crash_counter().consecutive_crashes, 0u);

  ASSERT_EQ(replies.size(), 5u);
  ASSERT_TRUE(replies[0].ok());
  EXPECT_EQ(replies[0].value(), "0.3.1");
  ASSERT_TRUE(replies[1].ok()) << replies[1].error();
  EXPECT_TRUE(replies[1].value().is_null());
  EXPECT_TRUE(replies[2].ok());
  ASSERT_FALSE(replies[3].ok());
  EXPECT_EQ(replies[3].error(), "Command Get_app_version not found");
  EXPECT_TRUE(replies[4].ok());
}

TEST_F(StartupTest, PluginCommandsAreCheckedAndShellOpenTakesOnlyWebAndMailLinks) {
  std::vector<std::pair<std::string, Result<Json>>> r;
  start({}, [&](HeadlessPlatform& p) {
    auto add = [&](const std::string& c, const std::string& a) {
      r.emplace_back(c, call(p, c, a));
    };
    add("plugin:shell|open", R"({"path":"https://example.com/docs"})");
    add("plugin:shell|open", R"({"path":"mailto:team@example.com"})");
    add("plugin:shell|open", R"({"path":"file:///etc/passwd"})");
    add("plugin:shell|open", R"({"path":"tel:12345"})");
    add("plugin:shell|open", R"({"path":"x-apple.systempreferences:com.apple"})");
    add("plugin:shell|open", R"({"path":"https://example.com","with":"/bin/sh"})");
    add("plugin:window|hide", "{}");
    add("plugin:shell|execute", R"({"program":"sh"})");
    add("plugin:deep-link|get_current", "{}");
    // Links followed out of the page: the same rules as shell open.
    p.follow_external_link("https://example.com/linked");
    p.follow_external_link("http://x");
  });
  // A followed link opens on a thread of its own: wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (platform->opened_urls().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(r.size(), 9u);
  EXPECT_TRUE(r[0].second.ok());
  EXPECT_TRUE(r[1].second.ok());
  for (int i = 2; i <= 7; ++i) EXPECT_FALSE(r[i].second.ok()) << r[i].first << " #" << i;
  ASSERT_TRUE(r[8].second.ok());
  EXPECT_TRUE(r[8].second.value().is_null());
  EXPECT_EQ(platform->opened_urls(),
            (std::vector<std::string>{"https://example.com/docs", "mailto:team@example.com",
                                      "https://example.com/linked"}));
}

TEST_F(StartupTest, LaunchAtLoginCommandsReachThePlatformService) {
  autostart = std::make_shared<platform::RecordingLaunchAtLogin>();
  std::vector<Result<Json>> r;
  start({}, [&](HeadlessPlatform& p) {
    r.push_back(call(p, "plugin:autostart|is_enabled"));
    r.push_back(call(p, "plugin:autostart|enable"));
    r.push_back(call(p, "plugin:autostart|is_enabled"));
    r.push_back(call(p, "plugin:autostart|disable"));
    r.push_back(call(p, "plugin:autostart|is_enabled"));
    autostart->fail("permission denied");
    r.push_back(call(p, "plugin:autostart|enable"));
  });
  ASSERT_EQ(r.size(), 6u);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(r[i].ok()) << i << ": " << r[i].error();
  EXPECT_EQ(r[0].value(), false);
  EXPECT_TRUE(r[1].value().is_null());
  EXPECT_EQ(r[2].value(), true);
  EXPECT_TRUE(r[3].value().is_null());
  EXPECT_EQ(r[4].value(), false);
  ASSERT_FALSE(r[5].ok());
  EXPECT_EQ(r[5].error(), "permission denied");
}

TEST_F(StartupTest, WithoutALaunchAtLoginServiceItsCommandsAreNotAvailable) {
  std::optional<Result<Json>> r;
  start({}, [&](HeadlessPlatform& p) { r = call(p, "plugin:autostart|is_enabled"); });
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error(), "plugin:autostart|is_enabled is not available");
}

TEST_F(StartupTest, ScreenshotModeShowsWithoutTopmostAndKeepsTheWindowUp) {
  std::optional<Result<Json>> hidden;
  start({"--screenshot"}, [&](HeadlessPlatform& p) {
    (void)call(p, "signal_app_ready");
    hidden = call(p, "hide_window");
  });
  EXPECT_TRUE(screenshot_mode.load());
  ASSERT_TRUE(hidden && hidden->ok());
  auto window = platform->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"size(1920x356)", "position(0,724)",
                                                       "map_unseen", "show", "focus"}));
  EXPECT_TRUE(window->visible());
}

TEST_F(StartupTest, APageThatNeverGetsReadyStillGetsItsWindowAtTheDeadline) {
  first_show_deadline = std::chrono::milliseconds(50);
  bool shown = false;
  start({}, [&](HeadlessPlatform& p) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(shown = p.window("main")->visible()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A late ready signal does not show it a second time.
    (void)call(p, "signal_app_ready");
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(platform->window("main")->calls(),
            (std::vector<std::string>{"size(1920x356)", "position(0,724)", "always_on_top(1)",
                                      "map_unseen", "always_on_top(1)", "show", "focus"}));
}

// On a busy machine the web process may take longer than the deadline to
// start; until it has the page, the window stays hidden.
TEST_F(StartupTest, TheDeadlineWaitsForTheWebProcessToTakeThePageIn) {
  first_show_deadline = std::chrono::milliseconds(20);
  platform->hold_page_load();
  bool hidden_while_starting = false;
  bool shown = false;
  start({}, [&](HeadlessPlatform& p) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hidden_while_starting = !p.window("main")->visible();
    p.report_page_load(platform::PageLoad::started);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(shown = p.window("main")->visible()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_TRUE(hidden_while_starting);
  EXPECT_TRUE(shown);
}

TEST_F(StartupTest, APageThatCannotLoadGetsItsWindowAtOnce) {
  platform->hold_page_load();
  std::optional<bool> shown;
  start({}, [&](HeadlessPlatform& p) {
    p.report_page_load(platform::PageLoad::failed);
    shown = p.window("main")->visible();
  });
  EXPECT_EQ(shown, true);
}

TEST_F(StartupTest, ADatabaseThatCannotOpenEndsTheStartAfterTheCountButBeforeAnyWindow) {
  // A file where the data folder should be.
  testing::write_file(folders.local() / ".tandrell", "not a folder");
  testing::write_file(folders.root() / "home" / ".tandrell", "not a folder");
  ::testing::internal::CaptureStderr();
  const int code = start({}, [](HeadlessPlatform&) {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("Failed to initialize database: "), std::string::npos) << err;
  EXPECT_FALSE(made_platform);
  EXPECT_EQ(shell::load_crash_counter().consecutive_crashes, 1u);
}

// The history writes through a write-ahead log while the program runs; a
// quit leaves it one file again, with what the run wrote, which the user may
// copy or move alone.
TEST_F(StartupTest, AQuitLeavesTheHistoryOneFileWithWhatTheRunWrote) {
  std::optional<Result<Json>> written;
  const int code = start({}, [&](HeadlessPlatform& p) {
    written = call(p, "update_setting", R"({"key":"theme","value":"light"})");
    (void)call(p, "quit_app");
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(written && written->ok());
  const auto file = (folders.local() / ".tandrell" / "tandrell.db").string();
  EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file + "-shm"));
  auto moved = folders.root() / "moved.db";
  std::filesystem::rename(file, moved);
  auto db = init_database_at(moved);
  ASSERT_TRUE(db.ok()) << db.error();
  auto theme = (*db)->read_setting("theme");
  ASSERT_TRUE(theme.ok()) << theme.error();
  EXPECT_EQ(*theme, std::optional<std::string>("light"));
}

// Damaged history files: the start ends as before, the user is told (the
// desktop's dialog in the program) and the file is left exactly as it was.
TEST_F(StartupTest, ADamagedHistoryFileIsReportedToTheUserAndLeftUntouched) {
  const auto file = folders.local() / ".tandrell" / "tandrell.db";
  std::string random(64 * 1024, '\0');
  std::uint32_t x = 7;
  for (char& c : random) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  std::string truncated;
  {
    auto db = init_database();
    ASSERT_TRUE(db.ok()) << db.error();
    Status filled = (*db)->with_lock([](sql::Connection& c) {
      return c.exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
          "INSERT INTO clipboard_items (id, content_type, content_text, created_at) "
          "SELECT 'id' || i, 'text', printf('%.500c', 'x') || i, '2025-01-01T00:00:00Z' FROM n");
    });
    ASSERT_TRUE(filled.ok()) << filled.error();
  }
  const std::string whole = testing::read_file(file);
  truncated = whole.substr(0, whole.size() / 2);

  for (const std::string& bytes : {random, truncated}) {
    testing::write_file(file, bytes);
    std::vector<StartFailure> reported;
    platform->set_script([](HeadlessPlatform&) {});
    StartupOptions options;
    options.redirect_logs = false;
    options.make_platform = [this]() -> Result<std::shared_ptr<platform::Platform>> {
      made_platform = true;
      return std::shared_ptr<platform::Platform>(platform);
    };
    options.report_start_failure = [&](const StartFailure& f) { reported.push_back(f); };
    const char* argv[] = {"tandrell"};
    ::testing::internal::CaptureStderr();
    const int code = run_app(1, argv, options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_FALSE(made_platform);
    ASSERT_EQ(reported.size(), 1u) << err;
    EXPECT_EQ(reported[0].title, "Failed to initialize database");
    EXPECT_EQ(reported[0].file, file.string());
    EXPECT_NE(err.find("Failed to initialize database: " + reported[0].error), std::string::npos)
        << err;
    EXPECT_TRUE(testing::read_file(file) == bytes) << "the damaged file was changed";
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));
  }
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Every file and folder below `root` (itself included, links not followed)
// with its rights and, for a file, its size and a hash of its bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  auto take = [&](const std::filesystem::path& p) {
    std::string entry = "mode " + std::to_string(mode_of(p));
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(p))) {
      const std::string bytes = testing::read_file(p);
      entry += ", " + std::to_string(bytes.size()) + " bytes, hash " +
               std::to_string(std::hash<std::string>()(bytes));
    }
    out[p.string()] = entry;
  };
  take(root);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) take(e.path());
  return out;
}

// Earlier installs left the history, the log and the web view's storage
// readable by others: a start makes them the user's alone, whichever of the
// group's and others' rights they had.
TEST_F(StartupTest, WhatOthersCouldReadIsTightenedAtStart) {
  const auto data = folders.local() / ".tandrell";
  const auto app = folders.local() / "com.tandrell.app";
  const auto web = app / "webview" / "data" / "localstorage";
  const std::vector<std::filesystem::path> dirs = {
      data, data / "images", app, app / "logs", app / "webview", web.parent_path(), web};
  // The journal and the write-ahead log are left empty: SQLite plays back
  // neither. The history opens in write-ahead mode, which removes a rollback
  // journal left over: that one may be gone by the time it is looked at.
  const std::vector<std::filesystem::path> files = {
      data / "tandrell.db",          data / "tandrell.db-journal",
      data / "tandrell.db-wal",      data / "images" / "a.png",
      app / "logs" / "tandrell.log", web / "tandrell-ui_localhost_0.localstorage"};
  { ASSERT_TRUE(init_database().ok()); }
  for (const auto& f : files) {
    if (!std::filesystem::exists(f)) testing::write_file(f, "");
  }
  const struct {
    mode_t file;
    mode_t dir;
  } cases[] = {{0644, 0755}, {0640, 0750}, {0660, 0770}, {0604, 0705}, {0620, 0730}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "files 0" << c.file << ", folders 0" << c.dir);
    for (const auto& d : dirs) ASSERT_EQ(::chmod(d.c_str(), c.dir), 0) << d;
    for (const auto& f : files) ASSERT_EQ(::chmod(f.c_str(), c.file), 0) << f;
    platform = std::make_shared<HeadlessPlatform>();
    std::map<std::string, mode_t> seen;
    start({}, [&](HeadlessPlatform& p) {
      // Looked at while the program runs: SQLite removes its journals as the
      // history closes.
      for (const auto& d : dirs) seen[d.string()] = mode_of(d);
      for (const auto& f : files) seen[f.string()] = mode_of(f);
      (void)call(p, "quit_app");
    });
    for (const auto& d : dirs) EXPECT_EQ(seen[d.string()], 0700u) << d;
    for (const auto& f : files) {
      if (f == data / "tandrell.db-journal" && seen[f.string()] == 0) continue;
      EXPECT_EQ(seen[f.string()], 0600u) << f;
    }
    for (const auto& f : files) {
      if (!std::filesystem::exists(f)) testing::write_file(f, "");
    }
  }
}

// Links in the place of the program's own folders and files lead to the
// user's files: a start follows none of them. Nothing they lead to is
// removed, changed or made private, and the log names the link.
TEST_F(StartupTest, LinksInPlaceOfTheProgramsFoldersAndFilesAreNotFollowed) {
  const auto data = folders.local() / ".tandrell";
  const auto home = folders.root() / "home";
  const struct {
    const char* linked;  // below the data folder; "" is the data folder itself
    bool history_opens;
  } cases[] = {
      {"images", true}, {"", false}, {"tandrell.db", false}, {"tandrell.db-journal", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("linked: ") + c.linked);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(home);
    {
      // A history that recorded two files it no longer names, which a start
      // removes from its images folder.
      auto db = init_database();
      ASSERT_TRUE(db.ok()) << db.error();
      ASSERT_TRUE((*db)->record_stored_file("a.png").ok());
      ASSERT_TRUE((*db)->record_stored_file("b.png").ok());
    }
    // The user's own files where the link leads, readable by others as the
    // user keeps them.
    const auto mine = home / "Pictures";
    const auto link = std::string_view(c.linked).empty() ? data : data / c.linked;
    if (std::string_view(c.linked) == "images" || std::string_view(c.linked).empty()) {
      testing::write_file(mine / "a.png", "my picture");
      testing::write_file(mine / "b.png", "my other picture");
      testing::write_file(mine / "images" / "a.png", "a picture of mine");
      if (std::string_view(c.linked).empty()) {
        std::filesystem::rename(data / "tandrell.db", mine / "tandrell.db");
      }
      std::filesystem::remove_all(link);
    } else {
      testing::write_file(mine / "notes", "");  // a file SQLite would write into
      std::filesystem::remove(link);
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(mine)) {
      ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
    ::chmod(mine.c_str(), 0755);
    const auto target = std::string_view(c.linked).find("tandrell.db") == 0 ? mine / "notes" : mine;
    std::filesystem::create_symlink(target, link);
    const auto before = snapshot(mine);

    platform = std::make_shared<HeadlessPlatform>();
    bool ran = false;
    ::testing::internal::CaptureStderr();
    const int code = start({}, [&](HeadlessPlatform& p) {
      ran = true;
      (void)call(p, "quit_app");
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(snapshot(mine), before) << err;
    EXPECT_EQ(ran, c.history_opens) << err;
    EXPECT_EQ(code, c.history_opens ? 0 : 101) << err;
    EXPECT_NE(err.find("is a symbolic link"), std::string::npos) << err;
  }
}

TEST(PageConfig, TheNewsPatternNamesExactlyTheListWithoutThePort) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://api.tandrell.app", "https://api.tandrell.app/api/messages"},
      {"https://api.tandrell.app/", "https://api.tandrell.app/api/messages"},
      {"http://127.0.0.1:8123", "http://127.0.0.1/api/messages"},
      {"https://example.com:8443/v1//", "https://example.com/v1/api/messages"},
      {"http://[::1]:9000", "http://[::1]/api/messages"},
      {"ftp://example.com", std::nullopt},
      {"https://user@example.com", std::nullopt},
      {"https://example.com/?x=1", std::nullopt},
      {"https://*.example.com", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(news_cors_pattern(base), want) << base;
  EXPECT_EQ(news_url("https://x.test/"), "https://x.test/api/messages");
}

}  // namespace
}  // namespace tandrell::app
