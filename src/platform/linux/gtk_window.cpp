#include "platform/linux/gtk_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
// Xlib's macro would hide tandrell::Status.
#undef Status

#include <algorithm>

#include "platform/linux/main_thread.h"
#include "platform/linux/web_view_tooltip.h"
#include "platform/linux/x11_monitors.h"
#include "platform/monitors.h"

namespace tandrell::platform::gtk {
namespace {

const char* kMainLoopGone = "the main loop did not answer";

Status on_main(std::function<Status()> fn) {
  auto r = run_on_main<Status>(std::move(fn));
  if (!r) return make_error(kMainLoopGone);
  return *r;
}

// Physical → logical, rounding up so the window never ends short of an edge.
int to_logical(std::int64_t physical, int scale) {
  if (scale <= 1) return static_cast<int>(physical);
  return static_cast<int>(physical >= 0 ? (physical + scale - 1) / scale : physical / scale);
}

// Paints nothing but transparency under the web view.
gboolean draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

GdkPixbuf* icon_pixbuf(const WindowOptions& o) {
  const std::size_t bytes = static_cast<std::size_t>(o.icon_width) * o.icon_height * 4;
  if (o.icon_width <= 0 || o.icon_height <= 0 || o.icon_rgba.size() != bytes) return nullptr;
  GBytes* data = g_bytes_new(o.icon_rgba.data(), bytes);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, o.icon_width,
                                                o.icon_height, o.icon_width * 4);
  g_bytes_unref(data);
  return pixbuf;
}

}  // namespace

struct FocusSignals {
  static gboolean in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkMainWindow*>(self);
    if (w->focus_callback_) w->focus_callback_(true);
    return FALSE;
  }
  static gboolean out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkMainWindow*>(self);
    // GTK reads the X events one at a time and hands each on before the
    // next: the last one seen is the one behind this loss. A loss the server
    // made before it had our request to map the window (the hide's, when
    // the show came at once) does not count against the showing.
    if (w->last_x_serial_ >= w->shown_serial_) {
      // With no window manager the focus may rest on the root, and the keys
      // then go to the window under the pointer. GTK reports the focus
      // passing between that and the window's own focus (the present after
      // a show does it) as a loss, though the window never stopped getting
      // the keys: on a busy machine the page heard of it well after the
      // showing and hid the window again. A grab's loss stays a loss.
      if (!w->focus_taken_by_grab_ && w->holds_keyboard()) return FALSE;
      w->lost_focus_since_shown_ = true;
    }
    if (w->focus_callback_) w->focus_callback_(false);
    return FALSE;
  }
  static GdkFilterReturn x_event(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkMainWindow*>(self);
    const auto* ev = static_cast<XEvent*>(native);
    w->last_x_serial_ = ev->xany.serial;
    w->focus_taken_by_grab_ = false;
    // GDK takes the focus from the input extension when it has it, and the
    // core events otherwise.
    if (ev->type == GenericEvent && ev->xcookie.data != nullptr) {
      const auto* xi = static_cast<const XIFocusOutEvent*>(ev->xcookie.data);
      w->focus_taken_by_grab_ = xi->evtype == XI_FocusOut &&
                                (xi->mode == XINotifyGrab || xi->mode == XINotifyPassiveGrab);
    } else if (ev->type == FocusOut) {
      w->focus_taken_by_grab_ = ev->xfocus.mode == NotifyGrab;
    }
    return GDK_FILTER_CONTINUE;
  }
};

// The window's own record of the modifier keys it saw go down, kept before
// the web view gets the keys. Our own replays (send_event) are not counted.
struct KeySignals {
  static gboolean event(GtkWidget*, GdkEventKey* ev, gpointer self) {
    if (ev->send_event) return FALSE;
    auto& held = static_cast<GtkMainWindow*>(self)->held_modifiers_;
    const guint16 code = ev->hardware_keycode;
    if (ev->type == GDK_KEY_PRESS && ev->is_modifier) {
      if (!held.contains(code)) held[code] = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
    } else if (ev->type == GDK_KEY_RELEASE) {
      if (auto it = held.find(code); it != held.end()) {
        gdk_event_free(it->second);
        held.erase(it);
      }
    }
    return FALSE;
  }
  // The X server reports the mapping before any key it sends the window, so
  // the replay below comes before the user's first key.
  static gboolean mapped(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkMainWindow*>(self)->replay_modifiers_held_at_hide();
    return FALSE;
  }
};

// A global shortcut or a paste by Alt+digit hides the window while its
// modifier is down; the release then goes elsewhere. Worse, the web view
// answers a key the page did not take by handing it back to GTK, which drops
// it once the window is hidden, and the web view then passes the next key
// pressed in it to GTK instead of the page: the first letter typed after the
// window comes back was lost. Pressing and releasing each such modifier
// again once the window is mapped takes up that hand-back (or, when the
// page's answer came in time, tells the page the key is up).
void GtkMainWindow::replay_modifiers_held_at_hide() {
  auto replay = std::move(replay_on_map_);
  replay_on_map_.clear();
  for (GdkEvent* press : replay) {
    GdkEvent* again = gdk_event_copy(press);
    again->key.send_event = TRUE;
    again->key.time = gtk_get_current_event_time();
    gtk_widget_event(window_, again);
    again->key.type = GDK_KEY_RELEASE;
    gtk_widget_event(window_, again);
    gdk_event_free(again);
    gdk_event_free(press);
  }
}

GtkMainWindow::GtkMainWindow(std::string label, GtkWidget* window)
    : label_(std::move(label)), window_(window) {}

GtkMainWindow::~GtkMainWindow() {
  if (window_ == nullptr) return;
  GtkWidget* w = window_;
  window_ = nullptr;
  for (auto& [code, press] : held_modifiers_) gdk_event_free(press);
  for (GdkEvent* press : replay_on_map_) gdk_event_free(press);
  auto destroy = [w, self = this]() {
    if (GdkWindow* gdk = gtk_widget_get_window(w)) {
      gdk_window_remove_filter(gdk, &FocusSignals::x_event, self);
    }
    g_signal_handlers_disconnect_by_data(w, self);
    gtk_widget_destroy(w);
  };
  if (on_main_thread()) destroy();
}

std::shared_ptr<GtkMainWindow> GtkMainWindow::create(const WindowOptions& o) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_resizable(win, o.resizable);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, o.skip_taskbar);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, o.focus);
  gtk_window_set_keep_above(win, o.always_on_top);
  gtk_window_set_role(win, o.label.c_str());
  if (GdkPixbuf* icon = icon_pixbuf(o)) {
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w, rgba);
    gtk_widget_set_app_paintable(w, TRUE);
    g_signal_connect(w, "draw", G_CALLBACK(draw_transparent), nullptr);
  }
  if (!o.resizable) gtk_widget_set_size_request(w, o.width, o.height);

  auto self = std::shared_ptr<GtkMainWindow>(new GtkMainWindow(o.label, w));
  g_signal_connect(w, "focus-in-event", G_CALLBACK(FocusSignals::in), self.get());
  g_signal_connect(w, "focus-out-event", G_CALLBACK(FocusSignals::out), self.get());
  g_signal_connect(w, "key-press-event", G_CALLBACK(KeySignals::event), self.get());
  g_signal_connect(w, "key-release-event", G_CALLBACK(KeySignals::event), self.get());
  g_signal_connect(w, "map-event", G_CALLBACK(KeySignals::mapped), self.get());
  // Closing is left to the toolkit's default; the window then hides.
  g_signal_connect(w, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  gtk_widget_realize(w);
  if (GdkWindow* gdk = gtk_widget_get_window(w)) {
    gdk_window_add_filter(gdk, &FocusSignals::x_event, self.get());
  }
  if (o.visible) gtk_widget_show_all(w);
  return self;
}

void GtkMainWindow::on_focus_changed(std::function<void(bool)> callback) {
  if (callback) focus_callback_ = std::move(callback);
}

int GtkMainWindow::scale() const {
  if (window_ == nullptr) return 1;
  const int s = gtk_widget_get_scale_factor(window_);
  return s > 0 ? s : 1;
}

bool GtkMainWindow::shown() const {
  return window_ != nullptr && gtk_widget_get_visible(window_) && !unseen_;
}

// Gives the mapped window its full shape back: it appears as drawn.
void GtkMainWindow::reveal() {
  if (!unseen_) return;
  unseen_ = false;
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
    gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), focus_on_map_);
}

Status GtkMainWindow::show() {
  return on_main([this]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    reveal();
    lost_focus_since_shown_ = false;
    if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk && GDK_IS_X11_WINDOW(gdk)) {
      shown_serial_ = NextRequest(GDK_WINDOW_XDISPLAY(gdk));
    }
    gtk_widget_show_all(window_);
    return {};
  });
}

void GtkMainWindow::hide_now() {
  for (auto& [code, press] : held_modifiers_) replay_on_map_.push_back(press);
  held_modifiers_.clear();
  gtk_widget_hide(window_);
  reveal();
  // The unmap goes out now, not at the loop's next turn: a paste typed
  // next waits for the focus to leave this window.
  gdk_display_flush(gtk_widget_get_display(window_));
}

// Asks the X server whether the keys go to this window now: the focus is on
// it or a window inside it, or rests on the root (or follows the pointer)
// with the pointer over it.
bool GtkMainWindow::holds_keyboard() const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(window_)) return false;
  Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window self = GDK_WINDOW_XID(gdk);
  const ::Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk)));
  GdkDisplay* display = gdk_window_get_display(gdk);
  // The windows asked about may be gone by the time the server answers.
  gdk_x11_display_error_trap_push(display);
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  bool holds = false;
  if (focus == PointerRoot || focus == root) {
    ::Window root_back = None;
    ::Window child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    holds = XQueryPointer(dpy, root, &root_back, &child, &x, &y, &wx, &wy, &mask) && child == self;
  } else {
    // X windows nest only a few deep; the bound keeps a broken tree finite.
    for (int depth = 0; focus != None && focus != root && depth < 32; ++depth) {
      if (focus == self) {
        holds = true;
        break;
      }
      ::Window root_back = None;
      ::Window parent = None;
      ::Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy, focus, &root_back, &parent, &children, &count)) break;
      if (children != nullptr) XFree(children);
      focus = parent;
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return holds;
}

Status GtkMainWindow::hide() {
  return on_main([this]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    hide_now();
    return {};
  });
}

Status GtkMainWindow::hide_after_focus_loss() {
  return on_main([this]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    // The loss the page answers came before this showing.
    if (shown() && !lost_focus_since_shown_) return {};
    hide_now();
    return {};
  });
}

Status GtkMainWindow::map_unseen() {
  return on_main([this]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    if (gtk_widget_get_visible(window_)) return {};
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr) return make_error("window has no native window");
    // An empty bounding shape: the X server shows nothing of the window and
    // it takes no input, with or without a compositing manager. Nor does it
    // take the focus from the user's program while nobody can see it.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_shape_combine_region(gdk, empty, 0, 0);
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
    focus_on_map_ = gtk_window_get_focus_on_map(GTK_WINDOW(window_));
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    unseen_ = true;
    gtk_widget_show_all(window_);
    return {};
  });
}

Result<bool> GtkMainWindow::is_visible() {
  auto r = run_on_main<bool>([this]() { return shown(); });
  if (!r) return make_error(kMainLoopGone);
  return *r;
}

Status GtkMainWindow::set_always_on_top(bool on_top) {
  return on_main([this, on_top]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
    return {};
  });
}

Status GtkMainWindow::set_size(PhysicalSize size) {
  return on_main([this, size]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    const int s = scale();
    const int w = std::max(1, to_logical(size.width, s));
    const int h = std::max(1, to_logical(size.height, s));
    // A window the user cannot resize takes its size from its size request.
    if (!gtk_window_get_resizable(GTK_WINDOW(window_))) gtk_widget_set_size_request(window_, w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    // The page sizes the window as it changes view, at times to the size it
    // has: what is under the pointer changed all the same.
    drop_tooltip(window_);
    return {};
  });
}

Status GtkMainWindow::set_position(PhysicalPoint p) {
  return on_main([this, p]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    const int s = scale();
    gtk_window_move(GTK_WINDOW(window_), to_logical(p.x, s), to_logical(p.y, s));
    drop_tooltip(window_);
    return {};
  });
}

Status GtkMainWindow::set_focus() {
  return on_main([this]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    // Focusing must not show a hidden window.
    if (!shown()) return make_error("window is hidden");
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr) return make_error("window has no native window");
    gdk_window_focus(gdk, GDK_CURRENT_TIME);
    return {};
  });
}

Status GtkMainWindow::set_focus_for_event(std::uint32_t event_time) {
  return on_main([this, event_time]() -> Status {
    if (window_ == nullptr) return make_error("window destroyed");
    if (!shown()) return make_error("window is hidden");
    // Presenting with the time of the user's key also records it as the
    // window's user time, so the window manager lets the focus move.
    gtk_window_present_with_time(GTK_WINDOW(window_), event_time);
    return {};
  });
}

bool GtkMainWindow::has_native_handle() {
  return run_on_main<bool>(
             [this]() { return window_ != nullptr && gtk_widget_get_window(window_) != nullptr; })
      .value_or(false);
}

std::optional<FrameBorders> GtkMainWindow::frame_borders() {
  // An undecorated GTK window under X11 has no invisible resize borders.
  return std::nullopt;
}

Status GtkMainWindow::set_outer_bounds(OuterBounds b) {
  Status s = set_size(PhysicalSize{static_cast<std::uint32_t>(std::max(0, b.width)),
                                   static_cast<std::uint32_t>(std::max(0, b.height))});
  if (!s.ok()) return s;
  return set_position(PhysicalPoint{b.x, b.y});
}

std::optional<PhysicalPoint> GtkMainWindow::cursor_position() {
  auto r = run_on_main<std::optional<PhysicalPoint>>([this]() -> std::optional<PhysicalPoint> {
    GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int s = scale();
    return PhysicalPoint{x * s, y * s};
  });
  return r.value_or(std::nullopt);
}

std::optional<MonitorRect> GtkMainWindow::monitor_from_point(PhysicalPoint p) {
  auto r = run_on_main<std::optional<MonitorRect>>([this, p]() -> std::optional<MonitorRect> {
    GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    if (auto m = nearest_monitor(randr_monitors(display), p)) return m;
    const int s = scale();
    // Nearest monitor when the point lies on none.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, p.x / s, p.y / s);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const int ms = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return MonitorRect{g.x * ms, g.y * ms, (g.x + g.width) * ms, (g.y + g.height) * ms};
  });
  return r.value_or(std::nullopt);
}

}  // namespace tandrell::platform::gtk
