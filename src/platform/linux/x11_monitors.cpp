#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
// Xlib's macro would hide tandrell::Status; X headers go before ours.
#undef Status

#include "platform/linux/x11_monitors.h"

namespace tandrell::platform::gtk {

std::vector<MonitorRect> randr_monitors(GdkDisplay* display) {
  std::vector<MonitorRect> monitors;
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return monitors;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    return monitors;
  }
  int count = 0;
  gdk_x11_display_error_trap_push(display);
  XRRMonitorInfo* list = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (list == nullptr) return monitors;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = list[i];
    if (m.width <= 0 || m.height <= 0) continue;
    monitors.push_back(MonitorRect{m.x, m.y, m.x + m.width, m.y + m.height});
  }
  XRRFreeMonitors(list);
  return monitors;
}

}  // namespace tandrell::platform::gtk
