/*
 * Records each Window call that a test may check as a text entry, and keeps the state those calls
 * set so the test can read it back through the getters. Every public method takes the one mutex,
 * and record() relies on its callers already holding it. The test-side setters for cursor,
 * monitors, borders and native handle script what the queries return, and they are not recorded.
 */
#include <fmt/format.h>

#include "platform/headless/headless_platform.h"
#include "platform/monitors.h"

namespace tandrell::platform::headless {

void HeadlessWindow::set_cursor(std::optional<PhysicalPoint> cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
}
void HeadlessWindow::set_monitors(std::vector<MonitorRect> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}
void HeadlessWindow::set_frame_borders(std::optional<FrameBorders> borders) {
  std::lock_guard lock(mutex_);
  borders_ = borders;
}
void HeadlessWindow::set_native_handle(bool present) {
  std::lock_guard lock(mutex_);
  native_handle_ = present;
}

std::vector<std::string> HeadlessWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
void HeadlessWindow::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}
bool HeadlessWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool HeadlessWindow::always_on_top() const {
  std::lock_guard lock(mutex_);
  return always_on_top_;
}
PhysicalSize HeadlessWindow::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}
PhysicalPoint HeadlessWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

// Does not lock: every caller already holds mutex_, and locking again here would deadlock.
void HeadlessWindow::record(std::string call) {
  calls_.push_back(std::move(call));
}

Status HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
  record("show");
  return {};
}
Status HeadlessWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  record("hide");
  return {};
}
// Recorded, but visible_ is left as it was, so is_visible() does not change.
Status HeadlessWindow::map_unseen() {
  std::lock_guard lock(mutex_);
  record("map_unseen");
  return {};
}
// Queries such as this one are not recorded and never fail.
Result<bool> HeadlessWindow::is_visible() {
  std::lock_guard lock(mutex_);
  return visible_;
}
Status HeadlessWindow::set_always_on_top(bool on_top) {
  std::lock_guard lock(mutex_);
  always_on_top_ = on_top;
  record(fmt::format("always_on_top({})", on_top ? 1 : 0));
  return {};
}
Status HeadlessWindow::set_size(PhysicalSize size) {
  std::lock_guard lock(mutex_);
  size_ = size;
  record(fmt::format("size({}x{})", size.width, size.height));
  return {};
}
Status HeadlessWindow::set_position(PhysicalPoint position) {
  std::lock_guard lock(mutex_);
  position_ = position;
  record(fmt::format("position({},{})", position.x, position.y));
  return {};
}
Status HeadlessWindow::set_focus() {
  std::lock_guard lock(mutex_);
  record("focus");
  return {};
}
Status HeadlessWindow::set_focus_for_event(std::uint32_t event_time) {
  std::lock_guard lock(mutex_);
  record(fmt::format("focus(at {})", event_time));
  return {};
}
bool HeadlessWindow::has_native_handle() {
  std::lock_guard lock(mutex_);
  return native_handle_;
}
std::optional<FrameBorders> HeadlessWindow::frame_borders() {
  std::lock_guard lock(mutex_);
  return borders_;
}
// One call sets both position and size but records a single "outer" entry. For example, bounds
// (-7,724,1934x363) give position (-7,724), size 1934x363 and "outer(-7,724,1934x363)".
Status HeadlessWindow::set_outer_bounds(OuterBounds b) {
  std::lock_guard lock(mutex_);
  position_ = PhysicalPoint{b.x, b.y};
  size_ = PhysicalSize{static_cast<std::uint32_t>(b.width), static_cast<std::uint32_t>(b.height)};
  record(fmt::format("outer({},{},{}x{})", b.x, b.y, b.width, b.height));
  return {};
}
// A test can set nullopt to play a system that cannot report the cursor; the default is (0,0).
std::optional<PhysicalPoint> HeadlessWindow::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}
// Answers from the monitors given to set_monitors, by default one 1920x1080 monitor at the origin;
// nearest_monitor picks among them.
std::optional<MonitorRect> HeadlessWindow::monitor_from_point(PhysicalPoint point) {
  std::lock_guard lock(mutex_);
  return nearest_monitor(monitors_, point);
}

}  // namespace tandrell::platform::headless
