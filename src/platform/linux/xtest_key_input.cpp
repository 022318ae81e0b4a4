#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.h"
#include "platform/key_input.h"
#include "platform/linux/x11_clipboard.h"

namespace tandrell::platform {
namespace {

// How long a paste waits for the window manager to give the focus back.
constexpr auto kFocusHandBackLimit = std::chrono::milliseconds(500);
constexpr auto kFocusPollInterval = std::chrono::milliseconds(5);

class XTestKeyInput final : public KeyInput {
 public:
  explicit XTestKeyInput(Display* d) : display_(d) {}
  ~XTestKeyInput() override { x11::close_private_display(display_); }

  void send_paste() override {
    std::lock_guard lock(mutex_);
    wait_for_focus_elsewhere();
    release_held_modifiers();
    KeyCode ctrl = XKeysymToKeycode(display_, XK_Control_L);
    KeyCode v = XKeysymToKeycode(display_, XK_v);
    if (ctrl == 0 || v == 0) return;
    XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display_, v, True, CurrentTime);
    XTestFakeKeyEvent(display_, v, False, CurrentTime);
    XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  // The strip has just been hidden. A window manager hands the focus back to
  // the previous application only a moment later, after passing it through
  // nothing or its own windows, and keys typed before that are lost. On a
  // bare server the focus falls back to the root at once and the pointer
  // picks the window that gets keys. So type once the focus has left this
  // program for another application's window, or is back at the root with
  // no window manager to move it; after the limit, type anyway.
  void wait_for_focus_elsewhere() {
    const std::optional<pid_t> wm = window_manager_pid();
    const bool wm_running = wm.has_value();
    const pid_t self = getpid();
    const Window root = DefaultRootWindow(display_);
    const auto deadline = std::chrono::steady_clock::now() + kFocusHandBackLimit;
    Window last = None;
    bool last_is_ours_or_wm = false;
    for (;;) {
      Window focus = None;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      if (focus == None || focus == PointerRoot || focus == root) {
        if (!wm_running) return;
      } else {
        if (focus != last) {
          const std::optional<pid_t> owner = x11::client_pid(display_, focus);
          last = focus;
          last_is_ours_or_wm = owner && (*owner == self || (wm && *owner == *wm));
        }
        if (!last_is_ours_or_wm) return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        log_err(
            "[simulate_paste] The focus did not come back to another application; pasting anyway");
        return;
      }
      std::this_thread::sleep_for(kFocusPollInterval);
    }
  }

  // The process of the running window manager: the window named by the
  // root's _NET_SUPPORTING_WM_CHECK names itself when the manager is alive.
  std::optional<pid_t> window_manager_pid() {
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const std::optional<Window> named = window_property(DefaultRootWindow(display_), check);
    if (!named || *named == None) return std::nullopt;
    if (window_property(*named, check) != named) return std::nullopt;
    // A manager the server cannot name a process for still counts as running.
    return x11::client_pid(display_, *named).value_or(0);
  }

  std::optional<Window> window_property(Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = x11::without_errors(display_, [&] {
      XGetWindowProperty(display_, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data);
    });
    std::optional<Window> value;
    if (ok && data != nullptr && format == 32 && count == 1) {
      value = *reinterpret_cast<const unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
  }

  // A key of the modifier map that is down would combine with the injected
  // Ctrl+V (Alt still held after Alt+digit gives Ctrl+Alt+V): lift it.
  void release_held_modifiers() {
    char keys[32];
    XQueryKeymap(display_, keys);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      KeyCode code = map->modifiermap[i];
      if (code == 0) continue;
      // Lock (Caps Lock) and Mod2 (Num Lock) are latched states, not held keys.
      int modifier = i / map->max_keypermod;
      if (modifier == LockMapIndex || modifier == Mod2MapIndex) continue;
      if (keys[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    }
    XFreeModifiermap(map);
  }

  std::mutex mutex_;
  Display* display_;
};

}  // namespace

std::shared_ptr<KeyInput> make_xtest_key_input() {
  // Our own connection, whose errors (a focused window that went away while
  // we asked about it) are recorded instead of ending the process.
  Display* d = x11::open_private_display();
  if (d == nullptr) return nullptr;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    x11::close_private_display(d);
    return nullptr;
  }
  return std::make_shared<XTestKeyInput>(d);
}

}  // namespace tandrell::platform
