// Prints every region the X server reports drawn in one window (and its
// children), one line each: milliseconds on the monotonic clock, x, y,
// width, height. The strip benchmark reads it to count repaints and to see
// when search results reach the screen.
// Usage: damage_watch <window id>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: damage_watch <window id>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base)) return 1;
  const Window w = std::strtoul(argv[1], nullptr, 0);
  XDamageCreate(d, w, XDamageReportRawRectangles);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != event_base + XDamageNotify) continue;
      const auto& n = reinterpret_cast<const XDamageNotifyEvent&>(e);
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      std::printf("%.3f %d %d %d %d\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6, n.area.x, n.area.y,
                  n.area.width, n.area.height);
    }
    std::fflush(stdout);
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (poll(&p, 1, -1) < 0) return 1;
    if ((p.revents & (POLLERR | POLLHUP)) != 0) return 0;
  }
}
