// The paste shortcut reaches a real text field of another window, also while
// the user still holds a modifier.
// GoogleTest first: Xlib defines macros (None, Bool) that its headers use as names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/key_input.h"
#include "support/xvfb.h"

namespace tandrell::testing {
namespace {

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) return true;
    g_usleep(5000);
  }
  return false;
}

TEST(XTestKeyInput, PastesIntoTheFocusedFieldWithShiftStillHeld) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  // Nothing of the caller's desktop session: with a session bus, GTK starts
  // the accessibility bus and its registry, which then sees every key event
  // and outlives the test; settings come from memory, not from dconf.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrell-test-bus", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(win), entry);
  gtk_widget_show_all(win);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted \u00fcber", -1);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(win); }, std::chrono::seconds(5)));
  gtk_window_present(GTK_WINDOW(win));
  gtk_widget_grab_focus(entry);
  // No window manager runs: give the window the input focus ourselves, and
  // let the server apply it before another connection sends keys.
  Display* own = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(win));
  XSetInputFocus(own, GDK_WINDOW_XID(gtk_widget_get_window(win)), RevertToParent, CurrentTime);
  XSync(own, False);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_has_focus(entry) && gtk_window_is_active(GTK_WINDOW(win)); },
                         std::chrono::seconds(5)));

  // The user still holds Shift (as after Shift+Enter): without lifting it the
  // field would see Ctrl+Shift+V and paste nothing.
  Display* user = XOpenDisplay(nullptr);
  ASSERT_NE(user, nullptr);
  XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_Shift_L), True, CurrentTime);
  XSync(user, False);

  // The field is this process's own, so the focus never leaves "our" window
  // for another application: the keys still come, once the wait runs out.
  auto input = platform::make_xtest_key_input();
  ASSERT_NE(input, nullptr);
  input->send_paste();
  EXPECT_TRUE(pump_until(
      [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "pasted \u00fcber"; },
      std::chrono::seconds(10)))
      << "field holds: " << gtk_entry_get_text(GTK_ENTRY(entry));

  XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_Shift_L), False, CurrentTime);
  XCloseDisplay(user);
  gtk_widget_destroy(win);
}

}  // namespace
}  // namespace tandrell::testing
