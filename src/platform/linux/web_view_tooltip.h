// The web view's tooltips. WebKit learns which title lies under the pointer
// only when the pointer moves, and GTK asks the view for its tooltip on its
// own schedule: a click, a key, a showing or a new size or place of the
// window changes the page under a still pointer, and GTK then showed the
// title of what had been there, over the new view, until the pointer moved.
// After such a change the view offers no tooltip until the pointer moves.
// Main thread only; nothing here fails.
#pragma once

#include <gtk/gtk.h>

namespace tandrell::platform::gtk {

// Watches `view`, the web view inside the top-level `window`, for as long as
// the window lives.
void guard_tooltips(GtkWidget* window, GtkWidget* view);

// The page may have changed under the pointer without any event of the
// window (it changed view and resized or moved the window): a tooltip
// showing goes, and none comes before the pointer moves. Does nothing for a
// window that guard_tooltips never saw.
void drop_tooltip(GtkWidget* window);

}  // namespace tandrell::platform::gtk
