// Window "main" as a strip along the bottom of the monitor under the pointer,
// and the window commands of the web UI (hide, show, large mode, quit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "ipc/command_table.h"
#include "platform/app_handle.h"
#include "platform/window.h"

namespace tandrell::commands {

inline constexpr std::string_view kMainWindowLabel = "main";

// Share of the monitor's height: 0.40 in large mode, else by `card_size`
// ("small" 0.26, "large" 0.40, anything else or nothing 0.33).
double strip_height_fraction(bool large_mode, const std::optional<std::string>& card_size);

// A double truncated toward zero into 32 signed bits, saturating; NaN is 0.
std::int32_t truncate_to_i32(double value);

struct StripPlacement {
  platform::PhysicalSize size;
  platform::PhysicalPoint position;
  bool operator==(const StripPlacement&) const = default;
};

// As wide as the monitor, `fraction` of its height, its bottom on the
// monitor's bottom edge.
StripPlacement compute_strip_placement(const platform::MonitorRect& monitor, double fraction);

// The outer rectangle that puts the visible frame exactly on the monitor's
// left, right and bottom edges when the window system adds invisible borders.
platform::OuterBounds frame_corrected_bounds(const platform::MonitorRect& monitor,
                                             const StripPlacement& placement,
                                             const platform::FrameBorders& borders);

// The setting `card_size`; nothing without a database or on a failed read.
std::optional<std::string> read_card_size(Database* db);

// Sizes and places the window on the monitor under the pointer. A window
// without a native window ends the program.
void reposition_to_cursor_monitor(platform::Window& window, Database* db);
// Outside screenshot mode: always on top, show, focus. In it: show, focus.
// `event_time`: the window system's time of the user's key press or click
// that asked for the window (0: none), which the focus request names.
void show_and_focus(platform::Window& window, std::uint32_t event_time = 0);

// The command bodies; each looks up window "main" and does nothing without it.
// `after_focus_loss`: the page asks because the window lost the focus; a
// window shown again since then stays.
void hide_window(platform::AppHandle* app, bool after_focus_loss = false);
void show_window(platform::AppHandle* app, Database* db);
void enter_large_mode(platform::AppHandle* app, Database* db);
void exit_large_mode(platform::AppHandle* app, Database* db);
void quit_app(platform::AppHandle* app);

// hide_window, show_window, enter_large_mode, exit_large_mode, quit_app.
void register_window_commands(ipc::CommandTable& table);

}  // namespace tandrell::commands
