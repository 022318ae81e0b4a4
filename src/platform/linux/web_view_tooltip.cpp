#include "platform/linux/web_view_tooltip.h"

#include <cmath>
#include <limits>

namespace tandrell::platform::gtk {
namespace {

constexpr char kGuardKey[] = "tandrell-tooltip-guard";

struct TooltipGuard {
  GtkWidget* view = nullptr;
  // The view's tooltip text may name what is no longer under the pointer.
  bool stale = false;
  // Where the pointer was when it went stale, in screen coordinates: only a
  // motion elsewhere is the user's, which WebKit answers with a fresh text.
  double x = 0;
  double y = 0;
  // The window's last place and size, to tell a move or resize from the
  // other changes X reports alike.
  GdkRectangle bounds{0, 0, 0, 0};
  guint requery = 0;
};

TooltipGuard* guard_of(GtkWidget* window) {
  return static_cast<TooltipGuard*>(g_object_get_data(G_OBJECT(window), kGuardKey));
}

void free_guard(gpointer data) {
  auto* guard = static_cast<TooltipGuard*>(data);
  if (guard->requery != 0) g_source_remove(guard->requery);
  delete guard;
}

gboolean requery(gpointer data) {
  auto* guard = static_cast<TooltipGuard*>(data);
  guard->requery = 0;
  gtk_widget_trigger_tooltip_query(guard->view);
  return G_SOURCE_REMOVE;
}

void go_stale(TooltipGuard* guard) {
  guard->stale = true;
  guard->x = std::numeric_limits<double>::quiet_NaN();
  guard->y = guard->x;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(guard->view));
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    gdk_device_get_position_double(pointer, nullptr, &guard->x, &guard->y);
  }
  // GTK asks again, hears there is no tooltip and takes a showing one down.
  // Not from inside the handler of the event that made it stale.
  if (guard->requery == 0) guard->requery = g_idle_add(requery, guard);
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
  go_stale(static_cast<TooltipGuard*>(data));
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  auto* guard = static_cast<TooltipGuard*>(data);
  const GdkRectangle now{ev->x, ev->y, ev->width, ev->height};
  if (gdk_rectangle_equal(&now, &guard->bounds)) return FALSE;
  guard->bounds = now;
  go_stale(guard);
  return FALSE;
}

// GTK asks for the tooltip after the widgets have had the motion: a move of
// the user's lifts the staleness first. WebKit answers that same move with
// the title now under the pointer.
gboolean on_motion(GtkWidget*, GdkEventMotion* ev, gpointer data) {
  auto* guard = static_cast<TooltipGuard*>(data);
  // An unknown position compares false: any motion lifts it.
  const bool same =
      std::fabs(ev->x_root - guard->x) < 0.5 && std::fabs(ev->y_root - guard->y) < 0.5;
  if (guard->stale && !same) guard->stale = false;
  return FALSE;
}

// Ends the emission before the view's class handler answers with its text.
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  if (static_cast<TooltipGuard*>(data)->stale)
    g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void guard_tooltips(GtkWidget* window, GtkWidget* view) {
  auto* guard = new TooltipGuard();
  guard->view = view;
  g_object_set_data_full(G_OBJECT(window), kGuardKey, guard, free_guard);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_input), guard);
  g_signal_connect(window, "map-event", G_CALLBACK(on_input), guard);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_input), guard);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), guard);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), guard);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_input), guard);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), guard);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), guard);
}

void drop_tooltip(GtkWidget* window) {
  if (TooltipGuard* guard = window != nullptr ? guard_of(window) : nullptr) go_stale(guard);
}

}  // namespace tandrell::platform::gtk
