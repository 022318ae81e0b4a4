/*
 * Places window "main" as a strip along the bottom of the monitor under the pointer and exposes
 * hide, show, large-mode and quit as web UI commands. strip_height_fraction picks the strip's
 * share of the monitor height from the shared large_mode flag and the `card_size` setting.
 * compute_strip_placement turns that share into a size and position, and frame_corrected_bounds
 * then widens them by the window system's invisible borders. reposition_to_cursor_monitor runs
 * these steps in that order. show_window, enter_large_mode and exit_large_mode each reposition;
 * the two large-mode commands set the flag first, so the new height follows it.
 */
#include "commands/window_commands.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/log.h"
#include "shell/process_flags.h"

namespace tandrell::commands {

using platform::FrameBorders;
using platform::MonitorRect;
using platform::OuterBounds;
using platform::PhysicalPoint;
using platform::PhysicalSize;

// Large mode wins over `card_size`, so the large-mode strip is always 0.40 whatever the setting
// holds.
double strip_height_fraction(bool large, const std::optional<std::string>& card_size) {
  if (large) return 0.40;
  if (card_size == "small") return 0.26;
  if (card_size == "large") return 0.40;
  return 0.33;
}

// The bounds are checked before the cast because converting an out-of-range double to int32 is
// undefined. For example, 3e10 gives INT32_MAX and -2.7 gives -2.
std::int32_t truncate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(std::trunc(value));
}

// Example: a monitor from (0, 0) to (1920, 1080) with fraction 0.33 gives height trunc(356.4) =
// 356, size 1920x356 and position (0, 724).
StripPlacement compute_strip_placement(const MonitorRect& m, double fraction) {
  // Unsigned like the window system's sizes: a reversed rectangle wraps.
  const auto width = static_cast<std::uint32_t>(static_cast<std::int64_t>(m.right) - m.left);
  const double monitor_height = static_cast<double>(static_cast<std::int64_t>(m.bottom) - m.top);
  const std::int32_t height = truncate_to_i32(monitor_height * fraction);
  StripPlacement p;
  p.size = PhysicalSize{width, static_cast<std::uint32_t>(height < 0 ? 0 : height)};
  p.position = PhysicalPoint{
      m.left, static_cast<std::int32_t>(static_cast<std::int64_t>(m.bottom) - height)};
  return p;
}

// Only x is moved, by the left border; y stays where the strip starts. Width gains both side
// borders and height only the bottom one. Example: borders of 7 on each side applied to the strip
// above give (-7, 724, 1934x363).
OuterBounds frame_corrected_bounds(const MonitorRect& m, const StripPlacement& p,
                                   const FrameBorders& b) {
  OuterBounds o;
  o.x = m.left - b.left;
  o.y = p.position.y;
  o.width = static_cast<std::int32_t>(p.size.width) + b.left + b.right;
  o.height = static_cast<std::int32_t>(p.size.height) + b.bottom;
  return o;
}

// A failed read is treated like an unset setting, so the strip falls back to the 0.33 default.
std::optional<std::string> read_card_size(Database* db) {
  if (db == nullptr) return std::nullopt;
  auto r = db->read_setting("card_size");
  if (!r.ok()) return std::nullopt;
  return *r;
}

// Size and position are set first, with their failures ignored. When the borders can be read, the
// outer bounds then override both with the frame-corrected rectangle.
void reposition_to_cursor_monitor(platform::Window& window, Database* db) {
  PhysicalPoint cursor{0, 0};
  if (auto c = window.cursor_position()) {
    cursor = *c;
  } else {
    log_err("reposition_to_cursor_monitor: GetCursorPos failed, falling back to primary monitor");
  }
  // A display without monitors gives an empty rectangle: a 0x0 window at (0, 0).
  const MonitorRect monitor = window.monitor_from_point(cursor).value_or(MonitorRect{});
  const double fraction = strip_height_fraction(large_mode.load(), read_card_size(db));
  const StripPlacement placement = compute_strip_placement(monitor, fraction);

  (void)window.set_size(placement.size);
  (void)window.set_position(placement.position);

  if (!window.has_native_handle()) {
    log_err("reposition_to_cursor_monitor: window has no native handle");
    std::abort();
  }
  if (auto borders = window.frame_borders()) {
    (void)window.set_outer_bounds(frame_corrected_bounds(monitor, placement, *borders));
  }
}

void show_and_focus(platform::Window& window, std::uint32_t event_time) {
  if (!screenshot_mode.load()) (void)window.set_always_on_top(true);
  (void)window.show();
  if (event_time != 0) {
    (void)window.set_focus_for_event(event_time);
  } else {
    (void)window.set_focus();
  }
}

namespace {

std::shared_ptr<platform::Window> main_window(platform::AppHandle* app) {
  if (app == nullptr) return nullptr;
  return app->get_window(kMainWindowLabel);
}

}  // namespace

void hide_window(platform::AppHandle* app, bool after_focus_loss) {
  auto window = main_window(app);
  // In screenshot mode the window is never hidden, whether or not the request follows a loss of
  // focus.
  if (!window || screenshot_mode.load()) return;
  (void)(after_focus_loss ? window->hide_after_focus_loss() : window->hide());
}

void show_window(platform::AppHandle* app, Database* db) {
  auto window = main_window(app);
  if (!window) return;
  reposition_to_cursor_monitor(*window, db);
  show_and_focus(*window);
}

void enter_large_mode(platform::AppHandle* app, Database* db) {
  large_mode.store(true);
  if (auto window = main_window(app)) reposition_to_cursor_monitor(*window, db);
}

void exit_large_mode(platform::AppHandle* app, Database* db) {
  large_mode.store(false);
  if (auto window = main_window(app)) reposition_to_cursor_monitor(*window, db);
}

void quit_app(platform::AppHandle* app) {
  if (app != nullptr) app->exit(0);
}

// Of these five commands, only hide_window reads a value from the call, the flag "focusLost".
void register_window_commands(ipc::CommandTable& table) {
  using namespace ipc;
  // The placement reads `card_size` through the state's database; the state
  // is injected like the handle, so the calls carry no JSON key for it.
  table.add("hide_window", params(A, opt_flag("focusLost")),
            [](platform::AppHandle* app, bool focus_lost) { hide_window(app, focus_lost); });
  table.add("show_window", params(S, A),
            [](AppState& s, platform::AppHandle* app) { show_window(app, s.db.get()); });
  table.add("enter_large_mode", params(S, A),
            [](AppState& s, platform::AppHandle* app) { enter_large_mode(app, s.db.get()); });
  table.add("exit_large_mode", params(S, A),
            [](AppState& s, platform::AppHandle* app) { exit_large_mode(app, s.db.get()); });
  table.add("quit_app", params(A), [](platform::AppHandle* app) { quit_app(app); });
}

}  // namespace tandrell::commands
