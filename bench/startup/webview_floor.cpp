// The engine's own floor: a GTK window holding a WebKit view that shows one
// line of dark text, with the program's rendering settings, prints "painted"
// once the page's first frame has been drawn. Whatever the program adds to a
// start or to its memory comes on top of this; webview_floor.py times it
// from exec and measures its memory as startup_bench.sh does the program's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::puts("painted");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 300);
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  g_signal_connect(scripts, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(scripts, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      "<html><body style='background:#0f0f14;color:#eee'><div>strip</div><script>"
      "requestAnimationFrame(() => setTimeout(() => "
      "webkit.messageHandlers.painted.postMessage(1), 0))</script></body></html>",
      "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
