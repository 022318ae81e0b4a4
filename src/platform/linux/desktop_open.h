// Opening a web or mail link with what the desktop offers when GIO knows no
// default program for its scheme (a desktop without registered handlers):
// the desktop portal, then xdg-open, which knows the desktop's own tools and
// the user's $BROWSER. Any thread; never the main loop's.
#pragma once

#include <string>

#include "common/result.h"

namespace tandrell::platform::gtk {

// Success once the portal took the link or xdg-open ended well, which may be
// only when the browser it started is closed. The error says that no program
// on this desktop opens such links, with what each way answered.
Status open_with_desktop(const std::string& url, const std::string& gio_error);

}  // namespace tandrell::platform::gtk
