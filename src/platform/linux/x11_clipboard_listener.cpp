// Clipboard changes through XFixes on a connection of the listener's own, so
// the watcher thread never touches GTK's connection.
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/x11_clipboard.h"

namespace tandrell::platform::x11 {
namespace {

class XFixesListener final : public ClipboardListener {
 public:
  XFixesListener() {
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  }
  ~XFixesListener() override {
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  Status listen(ChangeCallback on_change, ErrorCallback on_error) override {
    if (wake_[0] < 0)
      return make_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    Display* d = open_private_display();
    if (d == nullptr) return make_error("cannot open the X display");
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base)) {
      close_private_display(d);
      return make_error("the X server has no XFixes extension");
    }
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    // An unmapped window of our own receives the notifications.
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(d, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
    XSync(d, False);
    if (consume_error(d)) {
      XDestroyWindow(d, window);
      close_private_display(d);
      return make_error("cannot listen to clipboard changes");
    }

    const pid_t self = getpid();
    bool stopping = false;
    while (!stopping) {
      // Only the newest of the changes that came while the last one was
      // handled is reported: the owners before it have lost the clipboard,
      // so nobody can read their copies any more, and reading the newest
      // copy once for each of them kept the watcher behind a burst.
      std::optional<XFixesSelectionNotifyEvent> newest;
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != event_base + XFixesSelectionNotify) continue;
        newest = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      }
      if (newest) {
        on_change({origin_of(d, newest->owner, self), newest->owner});
        continue;  // what came meanwhile, before waiting
      }
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int n = poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        on_error(std::strerror(errno));
        // A wait that keeps failing must not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        char byte;
        (void)!read(wake_[0], &byte, 1);
        stopping = true;
      }
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
        on_error("the X connection was closed");
        stopping = true;
      }
    }
    XDestroyWindow(d, window);
    close_private_display(d);
    return ok_status();
  }

  void stop() override {
    const char byte = 1;
    if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
  }

 private:
  static ClipboardOrigin origin_of(Display* d, Window owner, pid_t self) {
    if (owner == None) return ClipboardOrigin::Foreign;
    if (owner == own_owner_window.load()) return ClipboardOrigin::Own;
    const auto pid = client_pid(d, owner);
    if (!pid) return ClipboardOrigin::Unknown;
    return *pid == self ? ClipboardOrigin::Own : ClipboardOrigin::Foreign;
  }

  int wake_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<ClipboardListener> make_xfixes_listener() {
  return std::make_unique<XFixesListener>();
}

}  // namespace tandrell::platform::x11
