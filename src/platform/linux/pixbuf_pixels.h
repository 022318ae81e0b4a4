// Icons loaded by GDK as plain RGBA rows.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>

#include "platform/file_icons.h"

namespace tandrell::platform::gtk {

// 8-bit RGB or RGBA pixbufs only; nothing for any other layout.
std::optional<IconPixels> pixbuf_pixels(GdkPixbuf* pixbuf);

}  // namespace tandrell::platform::gtk
