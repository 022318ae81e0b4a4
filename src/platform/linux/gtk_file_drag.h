// The native file drag: an XDND drag source of GTK offering the files as
// text/uri-list and their paths as text. The source is an invisible widget of
// its own, so hiding the window during the drag does not end it.
#pragma once

#include <gtk/gtk.h>

#include "platform/linux/web_view.h"
#include "platform/platform.h"

namespace tandrell::platform::gtk {

// Main thread. Begins from `press` (the pointer press the page is tracking;
// without a window: the current event). One drag at a time; `done` runs once
// on the main thread.
void begin_file_drag(const PointerPress& press, FileDrag drag, FileDragDone done);

}  // namespace tandrell::platform::gtk
