#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/key_input.h"

namespace tandrell::platform {
namespace {

class XTestKeyInput final : public KeyInput {
 public:
  explicit XTestKeyInput(Display* d) : display_(d) {}
  ~XTestKeyInput() override { XCloseDisplay(display_); }

  void send_paste() override {
    std::lock_guard lock(mutex_);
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
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return nullptr;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return std::make_shared<XTestKeyInput>(d);
}

}  // namespace tandrell::platform
