/*
 * Shows a modal error dialog by itself, with no main loop running, and returns false when GTK
 * cannot open a display.
 */
#include <gtk/gtk.h>

#include "platform/linux/linux_platform.h"

namespace tandrell::platform {

bool show_error_dialog(const std::string& title, const std::string& detail) {
  // Runs before the platform exists: GTK may not have opened the display yet.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tandrell");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // gtk_dialog_run turns its own nested loop until Close is pressed or the dialog is closed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace tandrell::platform
