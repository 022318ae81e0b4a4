#include "platform/monitors.h"

#include <cstdint>
#include <limits>

namespace tandrell::platform {
namespace {

std::int64_t area(const MonitorRect& m) {
  return (std::int64_t{m.right} - m.left) * (std::int64_t{m.bottom} - m.top);
}

// Squared distance from the point to the nearest pixel of the monitor (in
// double: the square of a distance across the whole 32-bit range overflows).
double distance(const MonitorRect& m, PhysicalPoint p) {
  const std::int64_t dx = p.x < m.left ? std::int64_t{m.left} - p.x
                                       : (p.x >= m.right ? std::int64_t{p.x} - m.right + 1 : 0);
  const std::int64_t dy = p.y < m.top ? std::int64_t{m.top} - p.y
                                      : (p.y >= m.bottom ? std::int64_t{p.y} - m.bottom + 1 : 0);
  return static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
}

}  // namespace

std::optional<MonitorRect> nearest_monitor(const std::vector<MonitorRect>& monitors,
                                           PhysicalPoint point) {
  std::optional<MonitorRect> best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const auto& m : monitors) {
    const double d = distance(m, point);
    if (d < best_distance || (d == 0 && best_distance == 0 && area(m) < area(*best))) {
      best_distance = d;
      best = m;
    }
  }
  return best;
}

}  // namespace tandrell::platform
