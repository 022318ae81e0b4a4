/*
 * Tests the strip window's placement helpers and the window commands. Table tests check the pure
 * steps: choosing the height fraction from the large-mode flag and the card_size setting,
 * saturating truncation, placing the strip at the bottom of a monitor, and widening the bounds by
 * invisible frame borders. The fixture pairs a headless platform holding a hidden window "main"
 * with a real database. It resets the global large_mode and screenshot_mode flags around every
 * test, because they are process-wide and would otherwise carry over. Most command tests check the
 * window's recorded call list, which also pins the order of the calls.
 */
#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/headless/headless_platform.h"
#include "shell/process_flags.h"
#include "support/test_env.h"

namespace tandrell::commands {
namespace {

using platform::FrameBorders;
using platform::MonitorRect;
using platform::OuterBounds;
using platform::PhysicalPoint;
using platform::PhysicalSize;
using platform::headless::HeadlessPlatform;
using platform::headless::HeadlessWindow;

TEST(StripHeightFraction, FirstMatchingRowWins) {
  struct Case {
    bool large;
    std::optional<std::string> card_size;
    double fraction;
  };
  // Large mode gives 0.40 whatever card_size says. Otherwise card_size matches case-sensitively,
  // so "Small", empty and absent all fall to the default 0.33.
  const Case cases[] = {
      {true, "small", 0.40},       {false, "small", 0.26},     {false, "large", 0.40},
      {false, "medium", 0.33},     {false, "Small", 0.33},     {false, "", 0.33},
      {false, std::nullopt, 0.33}, {true, std::nullopt, 0.40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_height_fraction(c.large, c.card_size), c.fraction)
        << c.large << " " << c.card_size.value_or("<none>");
  }
}

TEST(TruncateToI32, TowardZeroSaturatingNanIsZero) {
  EXPECT_EQ(truncate_to_i32(356.4), 356);
  EXPECT_EQ(truncate_to_i32(-2.9), -2);
  // Values beyond the int32 range clamp to its ends instead of going through an undefined plain
  // cast.
  EXPECT_EQ(truncate_to_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(truncate_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(truncate_to_i32(std::nan("")), 0);
}

TEST(ComputeStripPlacement, Table) {
  struct Case {
    MonitorRect monitor;
    double fraction;
    StripPlacement expected;
  };
  // Height is truncate(monitor height × fraction), width is the monitor's width, and the strip
  // sits at the monitor's left and bottom. Example: 1080 × 0.33 = 356.4, truncated to 356, y =
  // 1080 − 356 = 724. The secondary monitor has height 1124 − 100 = 1024, so 1024 × 0.33 = 337.92
  // becomes 337 and y = 1124 − 337 = 787.
  const Case cases[] = {
      // 1080 high: small 280, default 356 (356.4 truncated), large 432.
      {{0, 0, 1920, 1080}, 0.26, {{1920, 280}, {0, 800}}},
      {{0, 0, 1920, 1080}, 0.33, {{1920, 356}, {0, 724}}},
      {{0, 0, 1920, 1080}, 0.40, {{1920, 432}, {0, 648}}},
      // 1440 high: 374, 475, 576.
      {{0, 0, 2560, 1440}, 0.26, {{2560, 374}, {0, 1066}}},
      {{0, 0, 2560, 1440}, 0.33, {{2560, 475}, {0, 965}}},
      {{0, 0, 2560, 1440}, 0.40, {{2560, 576}, {0, 864}}},
      // A secondary monitor left of the primary: negative x, its own bottom.
      {{-1280, 100, 0, 1124}, 0.33, {{1280, 337}, {-1280, 787}}},
      // No monitor information: a 0x0 window at (0, 0).
      {{0, 0, 0, 0}, 0.33, {{0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_strip_placement(c.monitor, c.fraction), c.expected)
        << c.monitor.left << "," << c.monitor.top << " " << c.fraction;
  }
}

TEST(FrameCorrectedBounds, InvisibleBordersPutTheVisibleFrameOnTheEdges) {
  const MonitorRect m{0, 0, 1920, 1080};
  const StripPlacement p = compute_strip_placement(m, 0.33);
  // With borders of 7 the outer rectangle reaches 7 past the left edge (x −7), 7 past the right
  // (width 1920 + 14 = 1934) and 7 below (height 356 + 7 = 363), while the top stays at 724.
  EXPECT_EQ(frame_corrected_bounds(m, p, FrameBorders{7, 7, 7}), (OuterBounds{-7, 724, 1934, 363}));
  EXPECT_EQ(frame_corrected_bounds(m, p, FrameBorders{0, 0, 0}), (OuterBounds{0, 724, 1920, 356}));
}

// The window commands against a headless window "main" and a real database.
class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    large_mode = false;
    screenshot_mode = false;
    auto r = init_database();
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
    platform::WindowOptions hidden;
    // The window starts hidden so the tests can tell whether a command shows it.
    hidden.visible = false;
    auto w = app.create_window(hidden, platform::WebViewOptions{});
    ASSERT_TRUE(w.ok());
    // The commands find the window by the name "main", so the test takes the same object to watch
    // its calls.
    window = app.window("main");
  }
  void TearDown() override {
    large_mode = false;
    screenshot_mode = false;
  }

  testing::ScopedKnownFolders folders;
  std::shared_ptr<Database> db;
  HeadlessPlatform app;
  std::shared_ptr<HeadlessWindow> window;
};

TEST_F(WindowCommandsTest, ShowWindowPlacesOnTheCursorMonitorThenShowsOnTopAndFocuses) {
  // The cursor at x 2500 lies in the second monitor (1920 to 4480). Height 1440 × 0.33 = 475.2,
  // truncated to 475, and y = 1440 − 475 = 965. Size and position come before topmost, show and
  // focus.
  window->set_monitors({{0, 0, 1920, 1080}, {1920, 0, 4480, 1440}});
  window->set_cursor(PhysicalPoint{2500, 300});
  show_window(&app, db.get());
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"size(2560x475)", "position(1920,965)",
                                                       "always_on_top(1)", "show", "focus"}));
  EXPECT_TRUE(window->visible());
}

TEST_F(WindowCommandsTest, CardSizeSettingChoosesTheHeight) {
  ASSERT_TRUE(db->update_setting("card_size", "small").ok());
  show_window(&app, db.get());
  EXPECT_EQ(window->size(), (PhysicalSize{1920, 280}));
  // The capitalised value does not match "small", so the default 356 applies again.
  ASSERT_TRUE(db->update_setting("card_size", "Small").ok());
  show_window(&app, db.get());
  EXPECT_EQ(window->size(), (PhysicalSize{1920, 356}));
}

TEST_F(WindowCommandsTest, LargeModeResizesAHiddenWindowWithoutShowingIt) {
  // 1080 × 0.40 = 432 high at y = 1080 − 432 = 648, set while the window stays hidden.
  enter_large_mode(&app, db.get());
  EXPECT_TRUE(large_mode.load());
  EXPECT_FALSE(window->visible());
  EXPECT_EQ(window->size(), (PhysicalSize{1920, 432}));
  EXPECT_EQ(window->position(), (PhysicalPoint{0, 648}));
  // Survives hiding and showing until the web UI leaves large mode.
  hide_window(&app);
  show_window(&app, db.get());
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(window->size(), (PhysicalSize{1920, 432}));
  exit_large_mode(&app, db.get());
  EXPECT_FALSE(large_mode.load());
  EXPECT_EQ(window->size(), (PhysicalSize{1920, 356}));
}

TEST_F(WindowCommandsTest, ScreenshotModeNeitherHidesNorMakesTopmost) {
  // In screenshot mode hide_window leaves the window visible and topmost is never set, yet focus
  // still comes last.
  screenshot_mode = true;
  show_window(&app, db.get());
  hide_window(&app);
  EXPECT_TRUE(window->visible());
  EXPECT_FALSE(window->always_on_top());
  EXPECT_EQ(window->calls().back(), "focus");
}

TEST_F(WindowCommandsTest, UnknownCursorFallsBackToThePrimaryMonitor) {
  // With no cursor position the result is the placement on the monitor at the origin (y 724), not
  // the one to its left, and a message goes to stderr.
  window->set_monitors({{0, 0, 1920, 1080}, {-1280, 0, 0, 1024}});
  window->set_cursor(std::nullopt);
  ::testing::internal::CaptureStderr();
  show_window(&app, db.get());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("reposition_to_cursor_monitor: GetCursorPos failed, falling back to primary "
                     "monitor"),
            std::string::npos);
  EXPECT_EQ(window->position(), (PhysicalPoint{0, 724}));
}

TEST_F(WindowCommandsTest, FrameBordersAreCorrectedAfterSizeAndPosition) {
  window->set_frame_borders(FrameBorders{7, 7, 7});
  // Called directly on the window, the frame-corrected outer bounds are applied last, after size
  // and position.
  reposition_to_cursor_monitor(*window, db.get());
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"size(1920x356)", "position(0,724)",
                                                       "outer(-7,724,1934x363)"}));
}

TEST_F(WindowCommandsTest, WithoutWindowMainOnlyTheFlagsChange) {
  // This platform has no window "main": the commands only change flags, and hide_window also
  // accepts a null platform.
  HeadlessPlatform empty;
  enter_large_mode(&empty, db.get());
  EXPECT_TRUE(large_mode.load());
  show_window(&empty, db.get());
  hide_window(&empty);
  hide_window(nullptr);
  quit_app(&empty);
  EXPECT_EQ(empty.exit_code(), 0);
}

TEST_F(WindowCommandsTest, ThroughTheDispatcherEveryCommandRepliesNull) {
  ipc::CommandTable table;
  register_window_commands(table);
  auto state = std::make_shared<AppState>();
  state->db = db;
  // The no-op deleter keeps the shared_ptr from deleting the fixture's own platform.
  state->app = std::shared_ptr<platform::AppHandle>(&app, [](platform::AppHandle*) {});
  ipc::Dispatcher dispatcher(state, std::make_shared<const ipc::CommandTable>(std::move(table)));
  for (const char* name :
       {"show_window", "enter_large_mode", "exit_large_mode", "hide_window", "quit_app"}) {
    std::optional<Result<Json>> got;
    // got is checked right after this call, so the test relies on the reply callback running
    // before handle_message returns.
    dispatcher.handle_message(name, "{}", [&](Result<Json> r) { got = std::move(r); });
    ASSERT_TRUE(got && got->ok()) << name;
    EXPECT_TRUE(got->value().is_null()) << name;
  }
  // hide_window ran after the window was shown, so it ends hidden; quit_app leaves exit code 0.
  EXPECT_FALSE(window->visible());
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(WindowCommandsTest, WindowWithoutNativeHandleEndsTheProgram) {
  window->set_native_handle(false);
  // A window without a native handle ends the process with this message, so only a death test can
  // observe it.
  EXPECT_DEATH(reposition_to_cursor_monitor(*window, db.get()), "no native handle");
}

}  // namespace
}  // namespace tandrell::commands
