// The program's window as the core sees it. Sizes and positions are physical
// (device) pixels; the implementation converts to the toolkit's units. Every
// operation may be called from any thread; failures come back as values and
// callers decide whether they matter (window code mostly ignores them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace tandrell::platform {

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// The whole monitor, taskbar and panel areas included.
struct MonitorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const MonitorRect&) const = default;
};

// Invisible borders that some window systems add around the visible frame.
struct FrameBorders {
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const FrameBorders&) const = default;
};

// The outer rectangle handed to the window system (position and size).
struct OuterBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const OuterBounds&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Hides the window in answer to a loss of its focus that the page heard
  // of, unless the window was shown again after its last loss: the page
  // hears of focus changes late, and a loss from before a showing must not
  // hide that showing. The default knows no focus and hides.
  virtual Status hide_after_focus_loss() { return hide(); }
  // Maps the window without letting any of it reach the screen: a web view
  // draws only while its window is mapped, so a window mapped this way ahead
  // of time is already drawn when `show` reveals it. It counts as hidden
  // meanwhile. The default does nothing (the window then draws once shown).
  virtual Status map_unseen() { return {}; }
  virtual Result<bool> is_visible() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status set_size(PhysicalSize size) = 0;
  virtual Status set_position(PhysicalPoint position) = 0;
  virtual Status set_focus() = 0;
  // Gives the window the focus in answer to the user's key press or click at
  // `event_time` (the window system's time of that event). A window manager
  // that guards against focus stealing moves the focus only for a request
  // that names the user's action; the default knows no such time.
  virtual Status set_focus_for_event(std::uint32_t event_time) {
    (void)event_time;
    return set_focus();
  }

  // False when the window has no native window behind it (a broken invariant).
  virtual bool has_native_handle() = 0;
  // Invisible borders around the visible frame; nothing when the window
  // system draws none or cannot tell.
  virtual std::optional<FrameBorders> frame_borders() = 0;
  // Moves and sizes the outer rectangle without raising or activating.
  virtual Status set_outer_bounds(OuterBounds bounds) = 0;

  // Pointer position on the window's display; nothing when it cannot be read.
  virtual std::optional<PhysicalPoint> cursor_position() = 0;
  // The monitor that holds the point, else the nearest one.
  virtual std::optional<MonitorRect> monitor_from_point(PhysicalPoint point) = 0;
};

}  // namespace tandrell::platform
