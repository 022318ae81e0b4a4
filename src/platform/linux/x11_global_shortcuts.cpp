// Global shortcuts as passive key grabs on the X root window. A grab matches
// the modifier state exactly, so each combination is grabbed four times: plain
// and with CapsLock, NumLock or both, which the user may have switched on.
// The key codes name physical keys (KeyB is the key right of V on any
// layout), so they map to fixed evdev codes rather than through the keymap.
#include <array>
#include <mutex>

#include "common/log.h"
#include "platform/global_shortcut.h"
#include "platform/linux/main_thread.h"

// After our own headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

namespace tandrell::platform {
namespace {

// evdev code of each key code of a shortcut (0: none); X adds 8.
constexpr std::array<std::uint8_t, 172> kEvdevCodes = [] {
  std::array<std::uint8_t, 172> t{};
  t[0] = 41;                                                                 // Backquote
  t[1] = 43;                                                                 // Backslash
  t[2] = 26;                                                                 // BracketLeft
  t[3] = 27;                                                                 // BracketRight
  t[4] = 51;                                                                 // Comma
  t[5] = 11;                                                                 // Digit0
  for (int d = 1; d <= 9; ++d) t[5 + d] = static_cast<std::uint8_t>(1 + d);  // Digit1..9: 2..10
  t[15] = 13;                                                                // Equal
  constexpr std::uint8_t letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  for (int i = 0; i < 26; ++i) t[19 + i] = letters[i];
  t[45] = 12;                                                                   // Minus
  t[46] = 52;                                                                   // Period
  t[47] = 40;                                                                   // Quote
  t[48] = 39;                                                                   // Semicolon
  t[49] = 53;                                                                   // Slash
  t[52] = 14;                                                                   // Backspace
  t[57] = 28;                                                                   // Enter
  t[62] = 57;                                                                   // Space
  t[63] = 15;                                                                   // Tab
  t[72] = 111;                                                                  // Delete
  t[79] = 108;                                                                  // ArrowDown
  t[80] = 105;                                                                  // ArrowLeft
  t[81] = 106;                                                                  // ArrowRight
  t[82] = 103;                                                                  // ArrowUp
  t[114] = 1;                                                                   // Escape
  for (int f = 0; f < 10; ++f) t[160 + f] = static_cast<std::uint8_t>(59 + f);  // F1..F10
  t[170] = 87;                                                                  // F11
  t[171] = 88;                                                                  // F12
  return t;
}();

constexpr unsigned kMatchedModifiers = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(std::uint32_t bits) {
  unsigned m = 0;
  if (bits & kModAlt) m |= Mod1Mask;
  if (bits & kModControl) m |= ControlMask;
  if (bits & kModShift) m |= ShiftMask;
  if (bits & kModSuper) m |= Mod4Mask;
  return m;
}

// The modifier bit that NumLock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* dpy) {
  unsigned mask = 0;
  const KeyCode num = XKeysymToKeycode(dpy, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (map == nullptr) return 0;
  for (int mod = 0; mod < 8 && num != 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == num) mask = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

struct Grab {
  ParsedShortcut shortcut;
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  // Between the press and the release of the key: the keyboard's own
  // repeats of a held key are not new presses.
  bool held = false;
};

class X11GlobalShortcuts final : public GlobalShortcutService {
 public:
  explicit X11GlobalShortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}

  ~X11GlobalShortcuts() override {
    gtk::run_on_main<bool>(
        [this]() {
          ungrab_all_on_main();
          gdk_window_remove_filter(root_, &X11GlobalShortcuts::filter, this);
          return true;
        },
        std::chrono::seconds(1));
  }

  // Main thread.
  bool attach() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    display_ = display;
    dpy_ = GDK_DISPLAY_XDISPLAY(display);
    root_ = gdk_get_default_root_window();
    root_xid_ = GDK_WINDOW_XID(root_);
    gdk_window_add_filter(root_, &X11GlobalShortcuts::filter, this);
    return true;
  }

  Status unregister_all() override {
    auto r = gtk::run_on_main<bool>([this]() {
      ungrab_all_on_main();
      return true;
    });
    if (!r) return make_error("the main loop did not answer");
    return {};
  }

  Status register_shortcut(const ParsedShortcut& shortcut) override {
    auto r = gtk::run_on_main<Status>([this, shortcut]() { return grab_on_main(shortcut); });
    if (!r) return make_error("the main loop did not answer");
    return *r;
  }

 private:
  std::array<unsigned, 4> lock_variants() const {
    const unsigned num = num_lock_mask(dpy_);
    return {0u, static_cast<unsigned>(LockMask), num, LockMask | num};
  }

  Status grab_on_main(const ParsedShortcut& shortcut) {
    if (shortcut.key_code >= kEvdevCodes.size() || kEvdevCodes[shortcut.key_code] == 0) {
      return make_error("unsupported key code " + std::to_string(shortcut.key_code));
    }
    Grab g{shortcut, static_cast<KeyCode>(kEvdevCodes[shortcut.key_code] + 8),
           x_modifiers(shortcut.modifiers)};
    {
      std::lock_guard lock(mutex_);
      for (const auto& existing : grabs_) {
        if (existing.keycode == g.keycode && existing.modifiers == g.modifiers) return {};
      }
    }
    // Another client's grab of the same combination fails with BadAccess,
    // reported asynchronously: trap it here rather than let GDK abort.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned v : lock_variants()) {
      XGrabKey(dpy_, g.keycode, g.modifiers | v, root_xid_, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(dpy_, False);
    const int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      ungrab(g);
      if (error == BadAccess) {
        return make_error("the key combination is already taken by another application");
      }
      return make_error("the X server refused the key grab (error " + std::to_string(error) + ")");
    }
    std::lock_guard lock(mutex_);
    grabs_.push_back(g);
    return {};
  }

  void ungrab(const Grab& g) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned v : lock_variants()) XUngrabKey(dpy_, g.keycode, g.modifiers | v, root_xid_);
    XSync(dpy_, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  void ungrab_all_on_main() {
    std::vector<Grab> grabs;
    {
      std::lock_guard lock(mutex_);
      grabs.swap(grabs_);
    }
    for (const auto& g : grabs) ungrab(g);
  }

  // Tells the window manager that the user acted at `time`, so the window
  // shown in answer to the key may take the focus.
  static void note_user_time(std::uint32_t time) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      if (gdk != nullptr && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL &&
          GDK_IS_X11_WINDOW(gdk)) {
        gdk_x11_window_set_user_time(gdk, time);
      }
    }
    g_list_free(windows);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    auto* ev = static_cast<XEvent*>(native);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = ev->xkey;
    const bool pressed = ev->type == KeyPress;
    std::optional<ParsedShortcut> hit;
    bool repeat = false;
    {
      std::lock_guard lock(self->mutex_);
      for (auto& g : self->grabs_) {
        if (g.keycode != key.keycode) continue;
        // GDK asks the server for detectable auto-repeat, so a held key
        // sends further presses and one release. The modifiers may already
        // be up when the key comes up: any release of the key ends the hold.
        if (!pressed) {
          g.held = false;
        } else if (g.modifiers == (key.state & kMatchedModifiers)) {
          repeat = g.held;
          g.held = true;
        }
        if (g.modifiers == (key.state & kMatchedModifiers)) hit = g.shortcut;
      }
    }
    if (!hit) return GDK_FILTER_CONTINUE;
    if (repeat) return GDK_FILTER_REMOVE;
    const auto time = static_cast<std::uint32_t>(key.time);
    if (pressed) note_user_time(time);
    if (self->handler_) {
      self->handler_(*hit, pressed ? ShortcutState::Pressed : ShortcutState::Released, time);
    }
    return GDK_FILTER_REMOVE;
  }

  ShortcutHandler handler_;
  GdkDisplay* display_ = nullptr;
  Display* dpy_ = nullptr;
  GdkWindow* root_ = nullptr;
  ::Window root_xid_ = 0;
  std::mutex mutex_;
  std::vector<Grab> grabs_;
};

}  // namespace

std::shared_ptr<GlobalShortcutService> make_x11_global_shortcuts(ShortcutHandler handler) {
  auto made = gtk::run_on_main<std::shared_ptr<GlobalShortcutService>>(
      [&handler]() -> std::shared_ptr<GlobalShortcutService> {
        auto s = std::make_shared<X11GlobalShortcuts>(std::move(handler));
        if (!s->attach()) return nullptr;
        return s;
      });
  return made.value_or(nullptr);
}

}  // namespace tandrell::platform
