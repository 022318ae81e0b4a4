// What tests of the Linux tray need beyond the TrayIcon interface.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/tray.h"

namespace tandrell::platform {

struct TrayGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Where a GtkStatusIcon sits on the screen; nothing while no tray embeds it.
std::optional<TrayGeometry> gtk_tray_geometry(TrayIcon& icon);

}  // namespace tandrell::platform
