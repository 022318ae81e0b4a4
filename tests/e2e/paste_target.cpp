// The "other application" of the paste test: a window named "Paste target"
// with one text field that has the keyboard focus. Each change of the
// field's text is written to the file given as the only argument (whole,
// replacing what was there), so a script can wait for a paste to land.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

void on_changed(GtkEditable* editable, gpointer path) {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(editable));
  FILE* out = std::fopen(static_cast<const char*>(path), "w");
  if (out == nullptr) return;
  std::fputs(text, out);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 80);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  GtkWidget* entry = gtk_entry_new();
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), argv[1]);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
