// Opening a web or mail link with what the desktop offers when GIO knows no
// default program for its scheme (a desktop without registered handlers):
// the desktop portal, then xdg-open, which knows the desktop's own tools and
// the user's $BROWSER. Any thread; never the main loop's.
#pragma once

#include <chrono>
#include <string>

#include "common/result.h"

namespace tandrell::platform::gtk {

// How long xdg-open may take to fail before it counts as having started a
// program (a browser it runs in the foreground keeps it waiting). Finding
// nothing runs a dozen helpers: about two seconds on a busy machine.
inline constexpr std::chrono::milliseconds kOpenerVerdict{8000};

// Success once the portal or xdg-open took the link. The error says that no
// program on this desktop opens such links, with what each way answered.
Status open_with_desktop(const std::string& url, const std::string& gio_error);

}  // namespace tandrell::platform::gtk
