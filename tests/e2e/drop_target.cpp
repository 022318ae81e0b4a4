// The other application of the drag-out test: a window at a known place that
// takes drops of file lists and text, and writes what it received to a file:
// "uris" and one URI a line, or "text" and the text. It tells that it is
// ready by creating "<output>.ready".
// Usage: drop_target OUTPUT X Y WIDTH HEIGHT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_output;

void received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint info,
              guint time, gpointer) {
  std::string out;
  if (info == 1) {
    out = "uris\n";
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) out += std::string(*u) + "\n";
    g_strfreev(uris);
  } else {
    out = "text\n";
    guchar* text = gtk_selection_data_get_text(data);
    if (text != nullptr) out += reinterpret_cast<char*>(text);
    g_free(text);
  }
  const std::string part = g_output + ".part";
  if (FILE* f = std::fopen(part.c_str(), "w")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    std::rename(part.c_str(), g_output.c_str());
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 6) return 2;
  g_output = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drop target");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[4]), std::atoi(argv[5]));
  GtkWidget* label = gtk_label_new("Drop here");
  gtk_container_add(GTK_CONTAINER(window), label);
  // File lists first: a drag that offers both gives its files.
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 1);
  gtk_target_list_add_text_targets(targets, 2);
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  gtk_drag_dest_set_target_list(window, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(received), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  const std::string ready = g_output + ".ready";
  if (FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);
  gtk_main();
  return 0;
}
