// Decoders for two simple formats that the picture library cannot read
// without handing the bytes to a general-purpose loader: farbfeld and TGA.
// Both read strictly: every length is checked before it is used.
#include <cstring>

#include "clipboard/images/image_formats.h"

namespace tandrell::images::detail {
namespace {

// Reads a big-endian 32-bit value. The caller must have checked that four bytes are there;
// `decode_farbfeld` does this by requiring at least 16 bytes before it reads offsets 8 and 12.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Reads a little-endian 16-bit value: bytes 0x34 0x12 give 0x1234.
uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

// The sides arrive widened to 64 bits. Both decoders pass values of at most 32 bits, so the
// product cannot overflow. A side of zero is refused before the pixel limit is checked.
Status check_bound(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return make_error("Invalid image dimensions");
  if (width * height > kMaxPicturePixels) {
    return make_error("Image of " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels exceeds the limit of " + std::to_string(kMaxPicturePixels) +
                      " pixels");
  }
  return ok_status();
}

// One TGA pixel of `bpp` bits to RGBA (or grey in [0], alpha in [1]).
void tga_pixel(const uint8_t* p, int bpp, bool grey, uint8_t out[4]) {
  // A grey sample goes in out[0]. In 16-bit grey the second byte is alpha; otherwise alpha is 255,
  // and the caller copies only the channels it needs.
  if (grey) {
    out[0] = p[0];
    out[1] = bpp == 16 ? p[1] : 255;
    return;
  }
  switch (bpp) {
    case 15:
    // Each channel takes 5 bits of the little-endian word: red in bits 10 to 14, green in bits 5
    // to 9, blue in bits 0 to 4. The top bit is ignored and alpha is always 255. `expand` repeats
    // the high bits in the low ones, so 31 gives 255, 16 gives 132 and 0 gives 0.
    case 16: {
      const uint16_t v = le16(p);
      auto expand = [](unsigned c) { return uint8_t((c << 3) | (c >> 2)); };
      out[0] = expand((v >> 10) & 31);
      out[1] = expand((v >> 5) & 31);
      out[2] = expand(v & 31);
      out[3] = 255;
      break;
    }
    // Pixels are stored as blue, green, red; this reorders them to RGB.
    case 24:
      out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
      break;
    // Reached for 32-bit pixels and palette entries. BGRA is reordered to RGBA and the stored
    // alpha is kept.
    default:
      out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
      break;
  }
}

}  // namespace

// The layout is the 8-byte magic, a big-endian width and height, then 8 bytes per pixel: four
// big-endian 16-bit samples. The size limits are checked before the byte count is computed or any
// memory is allocated.
Result<Picture> decode_farbfeld(std::span<const uint8_t> b, uint64_t max_bytes) {
  if (b.size() < 16 || std::memcmp(b.data(), "farbfeld", 8) != 0) {
    return make_error("The data is not a farbfeld image");
  }
  const uint32_t width = be32(b.data() + 8);
  const uint32_t height = be32(b.data() + 12);
  if (auto st = check_bound(width, height); !st) return st.take_error();
  if (auto st = check_decoded_bytes(width, height, 8, 0, max_bytes); !st) return st.take_error();
  // `check_bound` limits width times height, so this product fits: a 2x3 image needs 48 bytes.
  const uint64_t need = uint64_t{width} * height * 8;
  // The subtraction cannot wrap because at least 16 bytes were required above.
  if (b.size() - 16 < need) return make_error("farbfeld image is truncated");
  std::vector<uint8_t> samples(need);
  const uint8_t* src = b.data() + 16;
  // Each big-endian sample is rebuilt as a number and stored in host byte order. Bytes 0x12 0x34
  // become the value 0x1234.
  for (size_t i = 0; i < need; i += 2) {
    const uint16_t v = uint16_t((src[i] << 8) | src[i + 1]);
    std::memcpy(samples.data() + i, &v, 2);
  }
  return make_picture(width, height, PixelLayout::Rgba16, std::move(samples));
}

Result<Picture> decode_tga(std::span<const uint8_t> b, uint64_t max_bytes) {
  if (b.size() < 18) return make_error("TGA image is truncated");
  const uint8_t id_len = b[0], cmap_type = b[1], type = b[2];
  const uint16_t cmap_first = le16(&b[3]), cmap_len = le16(&b[5]);
  const uint8_t cmap_bits = b[7];
  const uint16_t width = le16(&b[12]), height = le16(&b[14]);
  const uint8_t bpp = b[16], desc = b[17];
  // Types 9 to 11 are the run-length forms of 1 to 3. Base 1 is colour-mapped, base 2 true colour
  // and base 3 grey. Type 10, for example, is run-length true colour, and type 0 falls outside the
  // range and is refused.
  const bool rle = type >= 9;
  const int base = rle ? type - 8 : type;
  if (base < 1 || base > 3 || cmap_type > 1 || (base == 1 && cmap_type != 1)) {
    return make_error("unsupported TGA image type");
  }
  if (auto st = check_bound(width, height); !st) return st.take_error();
  const bool grey = base == 3;
  const bool mapped = base == 1;
  // The palette depth is checked whenever a colour map is present, even for true-colour images
  // that never index it.
  if ((grey && bpp != 8 && bpp != 16) || (mapped && bpp != 8) ||
      (base == 2 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) ||
      (cmap_type == 1 && cmap_bits != 15 && cmap_bits != 16 && cmap_bits != 24 &&
       cmap_bits != 32)) {
    return make_error("unsupported TGA pixel depth");
  }
  // Skips the image ID field that follows the 18-byte header.
  size_t pos = 18 + size_t{id_len};
  if (pos > b.size()) return make_error("TGA image is truncated");
  std::vector<uint8_t> palette;  // RGBA entries
  if (cmap_type == 1) {
    // Each palette entry takes whole bytes: 15 or 16 bits take 2, 24 bits take 3. The entries are
    // converted to RGBA once, so the pixel loop only copies them.
    const size_t entry = (cmap_bits + 7) / 8;
    if (b.size() < pos + entry * cmap_len) return make_error("TGA image is truncated");
    palette.resize(size_t{cmap_len} * 4);
    for (size_t i = 0; i < cmap_len; ++i)
      tga_pixel(&b[pos + i * entry], cmap_bits, false, &palette[i * 4]);
    pos += entry * cmap_len;
  }
  const int pixel_bytes = (bpp + 7) / 8;
  // Grey gives one channel, or two when 16-bit adds alpha. Colour output takes its depth from the
  // palette when one is used; a depth of 32 gives RGBA and any other depth gives RGB, so 16-bit
  // colour drops its top bit.
  const int out_channels = grey ? (bpp == 16 ? 2 : 1) : ((mapped ? cmap_bits : bpp) == 32 ? 4 : 3);
  if (auto st = check_decoded_bytes(width, height, out_channels, 0, max_bytes); !st) {
    return st.take_error();
  }
  // Both sides come from 16-bit fields, so this product cannot overflow.
  const size_t count = size_t{width} * height;
  // Refuse data too short for the pixels before allocating them: raw data
  // needs every pixel, run-length data one packet per 128 pixels at least.
  const size_t least =
      rle ? (count + 127) / 128 * (1 + size_t(pixel_bytes)) : count * size_t(pixel_bytes);
  // For example, 1000 run-length 24-bit pixels need at least 8 packets of 4 bytes, which is 32
  // bytes.
  if (b.size() - pos < least) return make_error("TGA image is truncated");
  std::vector<uint8_t> samples(count * out_channels);
  // In a mapped image the first byte is an index offset by `cmap_first`. With a first entry of 16
  // and 240 entries, index 15 is refused, index 16 reads entry 0 and index 255 reads entry 239.
  auto put = [&](size_t index, const uint8_t* p) -> Status {
    uint8_t px[4];
    if (mapped) {
      const size_t entry = size_t{p[0]};
      if (entry < cmap_first || entry - cmap_first >= cmap_len) {
        return make_error("TGA colour index out of range");
      }
      std::memcpy(px, &palette[(entry - cmap_first) * 4], 4);
    } else {
      tga_pixel(p, bpp, grey, px);
    }
    std::memcpy(&samples[index * out_channels], px, out_channels);
    return ok_status();
  };
  size_t i = 0;
  // Raw data takes one pixel per pass. Run-length data takes one packet per pass.
  while (i < count) {
    size_t run = 1;
    bool repeat = false;
    if (rle) {
      if (pos >= b.size()) return make_error("TGA image is truncated");
      // The low 7 bits plus one give a run of 1 to 128 pixels, and the high bit marks a repeat.
      // 0x83 repeats one pixel 4 times, while 0x05 is followed by 6 separate pixels.
      const uint8_t head = b[pos++];
      run = (head & 0x7f) + 1u;
      repeat = (head & 0x80) != 0;
      // A run that would cross the end of the image is refused rather than clipped.
      if (run > count - i) return make_error("TGA run exceeds the image");
    }
    if (repeat) {
      // One stored pixel is written `run` times, so `pos` advances only once.
      if (b.size() - pos < size_t(pixel_bytes)) return make_error("TGA image is truncated");
      for (size_t k = 0; k < run; ++k) {
        if (auto st = put(i + k, &b[pos]); !st) return st.take_error();
      }
      pos += pixel_bytes;
    } else {
      // Dividing the bytes left, instead of multiplying `run` by the pixel size, keeps this
      // comparison from overflowing.
      if ((b.size() - pos) / pixel_bytes < run) return make_error("TGA image is truncated");
      for (size_t k = 0; k < run; ++k) {
        if (auto st = put(i + k, &b[pos]); !st) return st.take_error();
        pos += pixel_bytes;
      }
    }
    i += run;
  }
  // Rows are stored bottom-up unless the descriptor says top-down; columns
  // right-to-left when its other bit is set.
  const size_t row = size_t{width} * out_channels;
  // Rows are swapped in pairs from the outside in. With an odd height the middle row stays where
  // it is.
  if ((desc & 0x20) == 0) {
    std::vector<uint8_t> tmp(row);
    for (size_t y = 0; y < height / 2u; ++y) {
      uint8_t* a = &samples[y * row];
      uint8_t* c = &samples[(height - 1 - y) * row];
      std::memcpy(tmp.data(), a, row);
      std::memcpy(a, c, row);
      std::memcpy(c, tmp.data(), row);
    }
  }
  if ((desc & 0x10) != 0) {
    for (size_t y = 0; y < height; ++y) {
      uint8_t* r = &samples[y * row];
      for (size_t x = 0; x < width / 2u; ++x) {
        for (int c = 0; c < out_channels; ++c) {
          std::swap(r[x * out_channels + c], r[(width - 1 - x) * out_channels + c]);
        }
      }
    }
  }
  // The table is indexed by channel count minus one: 1 is L8, 2 La8, 3 Rgb8 and 4 Rgba8.
  static constexpr PixelLayout kLayouts[] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8,
                                             PixelLayout::Rgba8};
  return make_picture(width, height, kLayouts[out_channels - 1], std::move(samples));
}

}  // namespace tandrell::images::detail
