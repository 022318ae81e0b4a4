// The GTK window under a private Xvfb with no window manager, checked by the
// X server's own map state: a hide the page asks for after a loss of the
// focus keeps a showing that came after that loss, and hides otherwise. With
// no window manager the focus may rest on the root, and the keys then go to
// the window under the pointer: the window that holds the keyboard that way,
// or by the focus itself, has lost nothing when the focus passes from one
// way to the other.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/gtk_window.h"
#include "platform/linux/main_thread.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace tandrell::platform::gtk {
namespace {

// GTK opens its display once per process.
bool gtk_ready() {
  static tandrell::testing::Xvfb* x = nullptr;
  static const bool ready = [] {
    x = new tandrell::testing::Xvfb();
    if (!x->ok()) return false;
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrell-test-bus", 1);
    if (!gtk_init_check(nullptr, nullptr)) return false;
    mark_main_thread();
    return true;
  }();
  return ready;
}

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_ready()) << "no X server for GTK";
    WindowOptions o;
    o.label = "main";
    o.title = "Tandrell";
    o.width = 400;
    o.height = 200;
    o.visible = false;
    o.decorations = false;
    window = GtkMainWindow::create(o);
    window->on_focus_changed([this](bool focused) {
      if (focused) {
        ++gains;
      } else {
        ++losses;
      }
    });
  }

  void TearDown() override {
    window.reset();
    settle();
  }

  Display* dpy() const { return GDK_WINDOW_XDISPLAY(gtk_widget_get_window(window->widget())); }
  ::Window xid() const { return GDK_WINDOW_XID(gtk_widget_get_window(window->widget())); }

  // Runs the loop until `done` holds, for at most ten seconds.
  bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      XSync(dpy(), False);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Everything the server has sent so far handled.
  void settle() {
    if (window) XSync(dpy(), False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  int map_state() {
    XSync(dpy(), False);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy(), xid(), &a);
    return a.map_state;
  }

  ::Window focus() {
    ::Window f = None;
    int revert = 0;
    XGetInputFocus(dpy(), &f, &revert);
    return f;
  }

  // Shown, mapped and holding the focus, with GTK told of it.
  void show_focused() {
    const int before = gains;
    ASSERT_TRUE(window->show().ok());
    ASSERT_TRUE(until([&] { return map_state() == IsViewable; }));
    ASSERT_TRUE(window->set_focus().ok());
    ASSERT_TRUE(until([&] { return gains > before && focus() == xid(); }));
  }

  // The focus on the root and the pointer inside the window: keys go to it.
  void pointer_focused() {
    XSetInputFocus(dpy(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XWarpPointer(dpy(), None, xid(), 0, 0, 0, 0, 20, 20);
    settle();
  }

  std::shared_ptr<GtkMainWindow> window;
  int gains = 0;
  int losses = 0;
};

TEST_F(GtkWindowTest, ALossFromBeforeTheShowingKeepsTheWindowShown) {
  show_focused();
  // The hide's loss reaches GTK before the show, the page's answer after it.
  ASSERT_TRUE(window->hide().ok());
  ASSERT_TRUE(until([&] { return losses == 1 && map_state() == IsUnmapped; }));
  show_focused();
  ASSERT_TRUE(window->hide_after_focus_loss().ok());
  settle();
  EXPECT_EQ(map_state(), IsViewable);
  EXPECT_TRUE(*window->is_visible());

  // A show in the same turn as the hide: the hide's loss reaches GTK after
  // the show, while the window holds the focus again.
  ASSERT_TRUE(window->hide().ok());
  ASSERT_TRUE(window->show().ok());
  ASSERT_TRUE(window->set_focus().ok());
  ASSERT_TRUE(until([&] { return losses == 2 && focus() == xid(); }));
  ASSERT_TRUE(window->hide_after_focus_loss().ok());
  settle();
  EXPECT_EQ(map_state(), IsViewable);
}

TEST_F(GtkWindowTest, ALossAfterTheShowingHidesAndAPlainHideAlwaysHides) {
  show_focused();
  XSetInputFocus(dpy(), DefaultRootWindow(dpy()), RevertToParent, CurrentTime);
  ASSERT_TRUE(until([&] { return losses == 1; }));
  ASSERT_TRUE(window->hide_after_focus_loss().ok());
  EXPECT_EQ(map_state(), IsUnmapped);
  EXPECT_FALSE(*window->is_visible());

  // Escape or a paste hides a window shown a moment ago.
  show_focused();
  ASSERT_TRUE(window->hide().ok());
  EXPECT_EQ(map_state(), IsUnmapped);
}

// The shortcut's show after a hide under load: the window appears under the
// pointer while the focus rests on the root, and the present that follows
// sets the focus on it. X reports that as a loss of the pointer's focus and
// a gain of the window's own; the window never stopped getting the keys.
TEST_F(GtkWindowTest, TheFocusPassingBetweenPointerAndWindowIsNoLoss) {
  show_focused();
  pointer_focused();
  struct Step {
    const char* name;
    ::Window focus_to;
  };
  for (const Step step :
       {Step{"root to the window", xid()}, Step{"window to the root", PointerRoot}}) {
    SCOPED_TRACE(step.name);
    const int before = losses;
    XSetInputFocus(dpy(), step.focus_to, RevertToPointerRoot, CurrentTime);
    ASSERT_TRUE(until([&] { return focus() == step.focus_to; }));
    settle();
    ASSERT_EQ(losses, before);
    ASSERT_TRUE(window->hide_after_focus_loss().ok());
    ASSERT_EQ(map_state(), IsViewable);
  }

  // The pointer leaving the window while the focus rests on the root takes
  // the keys elsewhere: that is a loss.
  const int before = losses;
  XWarpPointer(dpy(), None, DefaultRootWindow(dpy()), 0, 0, 0, 0, 1000, 900);
  ASSERT_TRUE(until([&] { return losses > before; }));
  ASSERT_TRUE(window->hide_after_focus_loss().ok());
  EXPECT_EQ(map_state(), IsUnmapped);
}

}  // namespace
}  // namespace tandrell::platform::gtk
