/*
 * Copies an 8-bit RGB or RGBA pixbuf into tightly packed RGBA rows of four bytes per pixel, with
 * no row padding. Any other layout, or a zero size, gives nothing.
 */
#include "platform/linux/pixbuf_pixels.h"

#include <cstring>
#include <vector>

namespace tandrell::platform::gtk {

std::optional<IconPixels> pixbuf_pixels(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return std::nullopt;
  }
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  // The channel count and the alpha flag must agree, so three channels always means there is no
  // alpha.
  if (w <= 0 || h <= 0 || (channels != 3 && channels != 4) || (alpha != (channels == 4))) {
    return std::nullopt;
  }
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
  IconPixels icon{uint32_t(w), uint32_t(h), std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    // Source rows start every rowstride bytes, which may exceed width times channels; output rows
    // are exactly w*4 bytes, and RGB pixels get alpha 255.
    const guint8* row = src + size_t(y) * stride;
    uint8_t* out = &icon.rgba[size_t(y) * w * 4];
    for (int x = 0; x < w; ++x) {
      std::memcpy(out + x * 4, row + x * channels, 3);
      out[x * 4 + 3] = channels == 4 ? row[x * channels + 3] : 255;
    }
  }
  return icon;
}

}  // namespace tandrell::platform::gtk
