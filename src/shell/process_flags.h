// Process-wide switches shared by the capture path, the window code and the
// commands. Each is one atomic boolean with one writer at a time, so readers
// need no lock.
#pragma once

#include <atomic>

namespace tandrell {

// Raised by copy back just before its own clipboard write; the watcher swaps
// it for false on every change and drops the change when it was true.
inline std::atomic<bool> skip_next_change{false};

// Set once by start-up (environment "SCREENSHOT" or "--screenshot") before any
// reader exists; never cleared.
inline std::atomic<bool> screenshot_mode{false};

// On while a full-window view of the web UI is open; read by the window
// placement only.
inline std::atomic<bool> large_mode{false};

}  // namespace tandrell
