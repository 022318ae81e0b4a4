// Which monitor a point belongs to, for placing the window on the monitor
// under the pointer. Shared by the platform implementations; pure.
#pragma once

#include <optional>
#include <vector>

#include "platform/window.h"

namespace tandrell::platform {

// The monitor that contains the point, else the one nearest to it; nothing
// for an empty list. Monitors may overlap (a user's monitors defined inside
// the one that spans the whole screen): the smallest that contains the point
// wins, so the window takes the monitor the user means, not the whole screen.
std::optional<MonitorRect> nearest_monitor(const std::vector<MonitorRect>& monitors,
                                           PhysicalPoint point);

}  // namespace tandrell::platform
