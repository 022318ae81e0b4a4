/*
 * Starts a native file drag from a hidden GTK source widget and reports its end once.
 * begin_file_drag turns the paths into URIs and newline-joined text and keeps them in the single
 * global ActiveDrag. It then starts GTK's drag from a rebuilt press event. data_get hands the URIs
 * or the text to the drop target, drag_failed marks the outcome cancelled, and drag_end moves the
 * record out and calls done with the outcome.
 */
#include "platform/linux/gtk_file_drag.h"

#include <memory>
#include <string>
#include <vector>

#include "common/log.h"

namespace tandrell::platform::gtk {
namespace {

// Info numbers given to the target list; data_get tells by them which format the drop target asked
// for.
enum TargetInfo : guint { kUris = 1, kText = 2 };

struct ActiveDrag {
  std::vector<std::string> uris;
  std::string text;
  FileDragDone done;
  // Stays "dropped" unless drag_failed runs before drag_end.
  std::string outcome = "dropped";
};

// One drag at a time (the pointer can carry only one).
std::unique_ptr<ActiveDrag> g_active;

void data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (!g_active) return;
  if (info == kUris) {
    std::vector<gchar*> list;
    // GTK takes a null-terminated array of char*; the pointers borrow the strings held in
    // g_active.
    for (auto& u : g_active->uris) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  } else {
    gtk_selection_data_set_text(data, g_active->text.c_str(), -1);
  }
}

gboolean drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  log_errf("[drag] The file drag ended without a drop (GTK result {})", static_cast<int>(result));
  if (g_active) g_active->outcome = "cancelled";
  return TRUE;  // no animation of the icon flying back to a hidden window
}

void drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (!g_active) return;
  // Moved out before done runs, so a done that begins another drag finds no drag running.
  auto finished = std::move(g_active);
  finished->done(finished->outcome);
}

// Made once and kept for the process: the reference from g_object_ref_sink keeps the unparented
// widget alive, and realizing it gives it a GDK window to drag from.
GtkWidget* source_widget() {
  static GtkWidget* widget = nullptr;
  if (widget == nullptr) {
    widget = gtk_invisible_new();
    g_object_ref_sink(widget);
    gtk_widget_realize(widget);
    g_signal_connect(widget, "drag-data-get", G_CALLBACK(data_get), nullptr);
    g_signal_connect(widget, "drag-failed", G_CALLBACK(drag_failed), nullptr);
    g_signal_connect(widget, "drag-end", G_CALLBACK(drag_end), nullptr);
  }
  return widget;
}

// Returns a new reference for the caller to unref, or null for empty or undecodable data.
GdkPixbuf* pixbuf_of(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf; the extra reference keeps it alive past the loader's unref
    // below.
    if (out != nullptr) g_object_ref(out);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

}  // namespace

namespace {

// A press event rebuilt from what was kept of it; null without one.
GdkEvent* press_event(const PointerPress& press) {
  if (press.window == nullptr) return nullptr;
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  // The event holds its own reference to the window, which gdk_event_free drops.
  event->button.window = GDK_WINDOW(g_object_ref(press.window));
  event->button.send_event = FALSE;
  event->button.time = press.time;
  event->button.x = press.x;
  event->button.y = press.y;
  event->button.x_root = press.x_root;
  event->button.y_root = press.y_root;
  // Button 1, the same button passed to gtk_drag_begin_with_coordinates.
  event->button.button = 1;
  if (press.device != nullptr) gdk_event_set_device(event, press.device);
  return event;
}

}  // namespace

void begin_file_drag(const PointerPress& press, FileDrag drag, FileDragDone done) {
  if (g_active) {
    done(make_error("a drag is already running"));
    return;
  }
  auto active = std::make_unique<ActiveDrag>();
  for (const auto& path : drag.paths) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string text = error ? error->message : "bad path";
      if (error) g_error_free(error);
      done(make_error(text));
      return;
    }
    active->uris.emplace_back(uri);
    g_free(uri);
    // Example: the paths /a and /b give the text "/a\n/b".
    if (!active->text.empty()) active->text += '\n';
    active->text += path;
  }
  active->done = std::move(done);

  GtkWidget* widget = source_widget();
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, kUris);
  gtk_target_list_add_text_targets(targets, kText);
  // Set before the drag begins, so every handler that runs from here on finds the record.
  g_active = std::move(active);
  GdkEvent* event = press_event(press);
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, event, -1, -1);
  if (event != nullptr) gdk_event_free(event);
  gtk_target_list_unref(targets);
  log_errf("[drag] File drag of {} file(s) {}", drag.paths.size(),
           context != nullptr ? "started" : "could not start");
  if (context == nullptr) {
    auto failed = std::move(g_active);
    failed->done(make_error("the drag could not start"));
    return;
  }
  if (GdkPixbuf* icon = pixbuf_of(drag.icon_png)) {
    // Hotspot at the picture's centre: a 64x48 icon is held at 32,24.
    gtk_drag_set_icon_pixbuf(context, icon, gdk_pixbuf_get_width(icon) / 2,
                             gdk_pixbuf_get_height(icon) / 2);
    g_object_unref(icon);
  } else {
    gtk_drag_set_icon_default(context);
  }
}

}  // namespace tandrell::platform::gtk
