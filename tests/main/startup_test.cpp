// The start-up sequence on the headless platform: folders of its own, a real
// database, the page played through the page-message handler.
#include "main/startup.h"

#include <gtest/gtest.h>

#include <chrono>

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
    options.make_platform = [this]() -> Result<std::shared_ptr<platform::Platform>> {
      made_platform = true;
      return std::shared_ptr<platform::Platform>(platform);
    };
    args.insert(args.begin(), "tandrell");
    return run_app(static_cast<int>(args.size()), args.data(), options);
  }

  testing::ScopedKnownFolders folders;
  std::shared_ptr<HeadlessPlatform> platform = std::make_shared<HeadlessPlatform>();
  bool made_platform = false;
};

TEST_F(StartupTest, ShowsTheStripAndServesThePageUntilQuit) {
  std::optional<shell::CrashCounter> counted;
  std::vector<Result<Json>> replies;
  const int code = start({}, [&](HeadlessPlatform& p) {
    counted = shell::load_crash_counter();
    replies.push_back(call(p, "get_app_version"));
    replies.push_back(call(p, "signal_app_ready"));
    replies.push_back(call(p, "js_log", R"({"level":"info","msg":"hello"})"));
    replies.push_back(call(p, "Get_app_version"));
    replies.push_back(call(p, "quit_app"));
  });
  EXPECT_EQ(code, 0);

  // Window "main" from the embedded record, created hidden, then placed
  // along the bottom of the 1920x1080 monitor and shown on top.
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
  EXPECT_EQ(web->theme, "dark") << "the stored theme paints the first frame";
  auto window = platform->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"size(1920x356)", "position(0,724)",
                                                       "always_on_top(1)", "show", "focus"}));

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

TEST_F(StartupTest, ScreenshotModeShowsWithoutTopmostAndKeepsTheWindowUp) {
  std::optional<Result<Json>> hidden;
  start({"--screenshot"}, [&](HeadlessPlatform& p) { hidden = call(p, "hide_window"); });
  EXPECT_TRUE(screenshot_mode.load());
  ASSERT_TRUE(hidden && hidden->ok());
  auto window = platform->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->calls(),
            (std::vector<std::string>{"size(1920x356)", "position(0,724)", "show", "focus"}));
  EXPECT_TRUE(window->visible());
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

}  // namespace
}  // namespace tandrell::app
