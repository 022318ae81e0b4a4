// The Linux tray icon, global shortcuts and single instance: a private Xvfb,
// a real tray host (trayer) and xdotool as the user.
// GoogleTest first: Xlib defines macros (None, Bool) that its headers use as names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/global_shortcut.h"
#include "platform/linux/gtk_tray.h"
#include "platform/linux/main_thread.h"
#include "platform/tray.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#undef Status

namespace tandrell::testing {
namespace {

using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) return true;
    g_usleep(5000);
  }
  return false;
}

// One display and one GTK for the whole binary: GTK opens its display once.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // No session bus: without an address GTK would start one through the X
    // server, with the accessibility bus and whatever else it starts on it,
    // none of them stopped by the test.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandrell-test-bus", 1);
    // Parallel test processes race for display numbers; try a few servers.
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
      xvfb = std::make_unique<Xvfb>();
      if (!xvfb->ok()) {
        why = "Xvfb did not start";
        continue;
      }
      ok = gtk_init_check(nullptr, nullptr);
      if (!ok) why = "GTK cannot open " + xvfb->display();
    }
    if (ok) platform::gtk::mark_main_thread();
  }
  void TearDown() override { xvfb.reset(); }
  std::unique_ptr<Xvfb> xvfb;
  bool ok = false;
  std::string why;
};
DisplayEnvironment* g_display =
    static_cast<DisplayEnvironment*>(::testing::AddGlobalTestEnvironment(new DisplayEnvironment));

// Whether a menu of ours is on screen and holds the keyboard: only then do
// keys sent by another client reach its entries.
bool menu_has_keyboard() {
  bool mapped = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(w)) mapped = true;
  }
  g_list_free(toplevels);
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  return mapped && keyboard != nullptr && gdk_display_device_is_grabbed(display, keyboard);
}

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

struct Pressed {
  std::uint32_t id;
  platform::ShortcutState state;
  std::uint32_t time;
};

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_display->ok) << g_display->why;
    service = platform::make_x11_global_shortcuts(
        [this](const platform::ParsedShortcut& s, platform::ShortcutState st, std::uint32_t t) {
          seen.push_back({s.shortcut_id, st, t});
        });
    ASSERT_NE(service, nullptr);
  }
  void TearDown() override {
    if (service) (void)service->unregister_all();
  }
  static platform::ParsedShortcut combo(std::uint32_t mods, std::uint8_t key) {
    return {mods, key, platform::shortcut_id_of(mods, key)};
  }
  std::size_t presses_of(std::uint32_t id) {
    std::size_t n = 0;
    for (const auto& p : seen) n += (p.id == id && p.state == platform::ShortcutState::Pressed);
    return n;
  }

  std::shared_ptr<platform::GlobalShortcutService> service;
  std::vector<Pressed> seen;
  const platform::ParsedShortcut ctrl_b = combo(platform::kModControl, 20);
  const platform::ParsedShortcut sentinel = combo(platform::kModControl | platform::kModShift, 40);
};

TEST_F(GlobalShortcutTest, PressesReachTheHandlerWhateverTheLockKeys) {
  ASSERT_TRUE(service->register_shortcut(ctrl_b).ok());
  // B comes up while Control is still down: a press, then a release.
  xdotool("keydown ctrl keydown b keyup b keyup ctrl");
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; })) << seen.size();
  EXPECT_EQ(seen[0].id, 0x80014u);
  EXPECT_EQ(seen[0].state, platform::ShortcutState::Pressed);
  EXPECT_NE(seen[0].time, 0u);
  EXPECT_EQ(seen[1].state, platform::ShortcutState::Released);

  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    xdotool(std::string("key ") + lock);
    xdotool("key ctrl+b");
    xdotool(std::string("key ") + lock);
  }
  ASSERT_TRUE(pump_until([&] { return presses_of(0x80014) == 3; })) << presses_of(0x80014);

  // Another combination on the same key is not ours; the sentinel after it
  // shows that its event would have arrived by now.
  ASSERT_TRUE(service->register_shortcut(sentinel).ok());
  xdotool("key ctrl+alt+b ctrl+shift+v");
  ASSERT_TRUE(pump_until([&] { return presses_of(sentinel.shortcut_id) == 1; }));
  EXPECT_EQ(presses_of(0x80014), 3u);
}

TEST_F(GlobalShortcutTest, AHeldCombinationIsOnePressWhateverTheKeyboardRepeats) {
  ASSERT_TRUE(service->register_shortcut(ctrl_b).ok());
  // Held past the repeat delay, the key sends further presses of its own.
  xdotool("keydown ctrl keydown b sleep 1.2 keyup b keyup ctrl");
  const auto released = [&] {
    return std::count_if(seen.begin(), seen.end(), [](const Pressed& p) {
      return p.state == platform::ShortcutState::Released;
    });
  };
  ASSERT_TRUE(pump_until([&] { return released() == 1; }));
  EXPECT_EQ(presses_of(0x80014), 1u);

  // Control comes up before B: that release is not the combination's, but
  // it still ends the hold, so the next press counts.
  xdotool("keydown ctrl keydown b keyup ctrl keyup b");
  xdotool("key ctrl+b");
  ASSERT_TRUE(pump_until([&] { return presses_of(0x80014) == 3; })) << presses_of(0x80014);
}

TEST_F(GlobalShortcutTest, UnregisterAllReleasesEveryCombination) {
  ASSERT_TRUE(service->register_shortcut(ctrl_b).ok());
  ASSERT_TRUE(service->register_shortcut(ctrl_b).ok());  // twice is once
  ASSERT_TRUE(service->unregister_all().ok());
  ASSERT_TRUE(service->register_shortcut(sentinel).ok());
  xdotool("key ctrl+b ctrl+shift+v");
  ASSERT_TRUE(pump_until([&] { return presses_of(sentinel.shortcut_id) == 1; }));
  EXPECT_EQ(presses_of(0x80014), 0u);
}

TEST_F(GlobalShortcutTest, ACombinationAnotherClientHoldsIsRefused) {
  // Another application grabs Ctrl+Alt+K on its own connection first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode k = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  const auto ctrl_alt_k = combo(platform::kModControl | platform::kModAlt, 29);
  tandrell::Status s = service->register_shortcut(ctrl_alt_k);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the key combination is already taken by another application");
  // The refused combination left no partial grab behind: once the other
  // client lets go, it can be registered and works.
  XUngrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XCloseDisplay(other);
  ASSERT_TRUE(service->register_shortcut(ctrl_alt_k).ok());
  xdotool("key ctrl+alt+k");
  ASSERT_TRUE(pump_until([&] { return presses_of(ctrl_alt_k.shortcut_id) == 1; }));
}

// trayer as the tray host, stopped by PID.
class TrayHost {
 public:
  TrayHost() {
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
             "--width", "120", "--height", "32", "--transparent", "false",
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TrayHost() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST(GtkTray, ClicksAndMenuEntriesReachTheHandlers) {
  ASSERT_TRUE(g_display->ok) << g_display->why;
  TrayHost host;
  std::vector<platform::TrayIconEvent> events;
  std::vector<std::string> chosen;
  platform::TrayIconOptions o;
  o.id = "main-tray";
  o.icon_width = 32;
  o.icon_height = 32;
  o.icon_rgba.assign(32 * 32 * 4, 0xC0);
  o.tooltip = "Tandrell - Clipboard Manager";
  o.menu = {{"show_hide", "Show/Hide"}, {"settings", "Settings..."}, {"quit", "Quit"}};
  o.on_icon_event = [&](const platform::TrayIconEvent& e) { events.push_back(e); };
  o.on_menu_event = [&](const std::string& id) { chosen.push_back(id); };
  auto icons = platform::make_gtk_tray_icons();
  auto built = icons->build(o);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(icons->by_id("main-tray"), *built);

  // The tray host may move the icon after embedding it: wait until it sits
  // inside the panel (the right-most 120 pixels) and stays put.
  std::optional<platform::TrayGeometry> where;
  int steady = 0;
  ASSERT_TRUE(pump_until([&] {
    auto now = platform::gtk_tray_geometry(**built);
    const bool same = now && where && now->x == where->x && now->y == where->y &&
                      now->width == where->width && now->height == where->height;
    steady = (same && now->x >= 1800 && now->width > 1) ? steady + 1 : 0;
    where = now;
    g_usleep(20000);
    return steady >= 5;
  })) << "the tray host did not embed the icon";
  const std::string at = std::to_string(where->x + where->width / 2) + " " +
                         std::to_string(where->y + where->height / 2);

  // Left clicks: pressed, then released, and no menu. An open menu would
  // take the pointer, and the second click would only close it. (Two quick
  // clicks also report a double click in between.)
  auto count = [&](platform::TrayButton button, platform::TrayButtonState state) {
    std::size_t n = 0;
    for (const auto& e : events) {
      n += e.kind == platform::TrayEventKind::Click && e.button == button && e.state == state &&
           e.id == "main-tray";
    }
    return n;
  };
  using platform::TrayButton;
  using platform::TrayButtonState;
  for (std::size_t click = 1; click <= 2; ++click) {
    xdotool("mousemove " + at + " click 1");
    ASSERT_TRUE(pump_until([&] {
      return count(TrayButton::Left, TrayButtonState::Released) == click;
    })) << "left click "
        << click << " did not reach the handler";
  }
  EXPECT_EQ(count(TrayButton::Left, TrayButtonState::Pressed), 2u);
  EXPECT_FALSE(menu_has_keyboard()) << "a left click opened the menu";

  // A right click opens the menu.
  xdotool("mousemove " + at + " click 3");
  ASSERT_TRUE(pump_until([&] { return count(TrayButton::Right, TrayButtonState::Released) == 1; }));
  ASSERT_TRUE(pump_until(menu_has_keyboard)) << "the menu did not open on a right click";
  xdotool("key Down Return");
  ASSERT_TRUE(pump_until([&] { return chosen.size() == 1; }));
  EXPECT_EQ(chosen[0], "show_hide");
  xdotool("mousemove " + at + " click 3");
  ASSERT_TRUE(pump_until(menu_has_keyboard)) << "the menu did not open on a right click";
  xdotool("key Down Down Return");
  ASSERT_TRUE(pump_until([&] { return chosen.size() == 2; }));
  EXPECT_EQ(chosen[1], "settings");

  ASSERT_TRUE((*built)->set_visible(false).ok());
  EXPECT_FALSE(*(*built)->is_visible());
  ASSERT_TRUE(pump_until([&] { return !platform::gtk_tray_geometry(**built).has_value(); }));
  ASSERT_TRUE((*built)->set_visible(true).ok());
  EXPECT_TRUE(pump_until([&] { return platform::gtk_tray_geometry(**built).has_value(); }));
}

TEST(GtkTray, APictureOfTheWrongSizeIsRefused) {
  ASSERT_TRUE(g_display->ok) << g_display->why;
  platform::TrayIconOptions o;
  o.id = "broken";
  o.icon_width = 32;
  o.icon_height = 32;
  o.icon_rgba.assign(100, 0);
  auto icons = platform::make_gtk_tray_icons();
  EXPECT_FALSE(icons->build(o).ok());
  EXPECT_EQ(icons->by_id("broken"), nullptr);
}

}  // namespace
}  // namespace tandrell::testing
