// Pieces of the X11 clipboard shared by its files: the listener, the reader,
// the owner lookup and the error handling of our own Xlib connections.
#pragma once

#include <X11/Xlib.h>
// Xlib's macro would hide tandrell::Status; X headers go before this one.
#undef Status

#include <sys/types.h>
#include <atomic>
#include <memory>
#include <optional>

#include "platform/clipboard.h"

namespace tandrell::platform::x11 {

// The window that owns the clipboard after our last write through GTK (0
// before the first one).
inline std::atomic<unsigned long> own_owner_window{0};

// Opens a connection of our own whose protocol errors (a window that went
// away while we asked about it) are recorded instead of ending the process.
Display* open_private_display();
void close_private_display(Display* display);
// Runs `request` and reports whether it caused a protocol error.
template <class F>
bool without_errors(Display* display, F&& request);
bool consume_error(Display* display);

// The process that opened the connection owning `window` (X-Resource), or
// nothing when the server cannot tell.
std::optional<pid_t> client_pid(Display* display, Window window);
// The window's _NET_WM_PID.
std::optional<pid_t> net_wm_pid(Display* display, Window window);

std::unique_ptr<ClipboardListener> make_xfixes_listener();
// Reads the CLIPBOARD selection on a connection of its own; one read at a
// time, from any thread but the main one while we own the clipboard.
std::unique_ptr<ClipboardReader> make_selection_reader();
std::unique_ptr<ClipboardOwnerLookup> make_owner_lookup();

template <class F>
bool without_errors(Display* display, F&& request) {
  (void)consume_error(display);
  request();
  XSync(display, False);
  return !consume_error(display);
}

}  // namespace tandrell::platform::x11
