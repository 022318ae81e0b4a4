// The monitors as the X server lists them, for placing the window.
#pragma once

#include <gdk/gdk.h>

#include <vector>

#include "platform/window.h"

namespace tandrell::platform::gtk {

// The active monitors of RandR 1.5 in physical pixels, including those a user
// defines with xrandr --setmonitor (a wide screen split in two, say), which
// GDK leaves out because no output of their own drives them. Empty when the
// display is no X11 display or its server is older; main thread.
std::vector<MonitorRect> randr_monitors(GdkDisplay* display);

}  // namespace tandrell::platform::gtk
