// The monitor under the pointer, side by side, overlapping and off-screen.
#include <gtest/gtest.h>

#include "platform/monitors.h"

namespace tandrell::platform {
namespace {

TEST(NearestMonitor, PicksTheMonitorUnderThePointElseTheNearest) {
  // The cases read each rectangle as two corners, with the far edges outside it: (1919, 1079)
  // falls in left, while (1920, 0) falls in right.
  const MonitorRect left{0, 0, 1920, 1080};
  // Only 720 high, so (2500, 1000) lies below it and is matched by distance, not by containment.
  const MonitorRect right{1920, 0, 3200, 720};
  const MonitorRect west{-1280, 0, 0, 1024};
  // Monitors defined inside the screen (xrandr --setmonitor) are listed
  // beside the one that spans the whole screen.
  const MonitorRect whole{0, 0, 3200, 1080};
  struct Case {
    const char* what;
    std::vector<MonitorRect> monitors;
    PhysicalPoint point;
    std::optional<MonitorRect> expected;
  };
  // The extreme case places the point and a monitor at opposite ends of the 32-bit range, so
  // distances taken in int would overflow; an empty list gives nullopt.
  const Case cases[] = {
      {"on the left one", {left, right}, {500, 300}, left},
      {"on the right one", {left, right}, {2500, 300}, right},
      {"the right edge belongs to the next", {left, right}, {1920, 0}, right},
      {"last pixel of the left one", {left, right}, {1919, 1079}, left},
      {"below the shorter right one: nearest", {left, right}, {2500, 1000}, right},
      {"left of the primary, negative x", {left, west}, {-5, 500}, west},
      {"far off every monitor", {left, right}, {5000, 5000}, right},
      {"inside the whole screen: the smaller wins", {whole, left, right}, {2500, 300}, right},
      {"the smaller wins in any order", {left, right, whole}, {100, 900}, left},
      {"the whole screen where no smaller one lies", {whole, left, right}, {2500, 1000}, whole},
      {"extreme coordinates do not overflow",
       {{INT32_MIN, INT32_MIN, INT32_MIN + 10, INT32_MIN + 10}, left},
       {INT32_MAX, INT32_MAX},
       left},
      {"no monitors", {}, {0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The case name is streamed so a failure says which case broke.
    EXPECT_EQ(nearest_monitor(c.monitors, c.point), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tandrell::platform
