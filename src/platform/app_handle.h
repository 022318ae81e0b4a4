// The running application as command bodies see it: its windows, the events
// to the web UI and the way out. The dispatcher hands it to every command that
// asks for it; any thread may use it.
#pragma once

#include <memory>
#include <string_view>

#include "platform/event_sink.h"
#include "platform/window.h"

namespace tandrell::platform {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or nothing when there is none.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Events to every page of the web UI.
  virtual EventSink& events() = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace tandrell::platform
