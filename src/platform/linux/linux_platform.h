// The Linux platform: GTK3 event loop, windows with their WebKitGTK views and
// a worker thread that runs the page's command calls in order, off the main
// thread, so a slow command never stalls drawing.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "platform/platform.h"

namespace tandrell::platform {

// Opens the display (GTK initialisation); fails when there is none. Call on
// the thread that will run the event loop.
Result<std::shared_ptr<Platform>> make_linux_platform(int* argc, char*** argv);

// A modal error dialog: `title` as its headline, `detail` below. Returns when
// the user closes it; false at once when no display can be opened.
bool show_error_dialog(const std::string& title, const std::string& detail);

}  // namespace tandrell::platform
