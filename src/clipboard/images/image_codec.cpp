/*
 * Describes the pixel layouts and file formats the codec works with, and builds Picture values
 * whose sample count matches their size. The layout helpers give the channel count, sample width
 * and whether there is alpha. row_bytes and expected_size multiply these into buffer sizes, and
 * make_picture checks against those sizes. sniff_format picks a format from the leading bytes,
 * format_from_extension picks one from a lower-case extension, and base64_encode turns bytes into
 * padded text.
 */
#include "clipboard/images/image_codec.h"

#include <cstring>

namespace tandrell::images {

const char* layout_name(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
      return "L8";
    case PixelLayout::La8:
      return "La8";
    case PixelLayout::Rgb8:
      return "Rgb8";
    case PixelLayout::Rgba8:
      return "Rgba8";
    case PixelLayout::L16:
      return "L16";
    case PixelLayout::La16:
      return "La16";
    case PixelLayout::Rgb16:
      return "Rgb16";
    case PixelLayout::Rgba16:
      return "Rgba16";
    case PixelLayout::Rgb32F:
      return "Rgb32F";
    case PixelLayout::Rgba32F:
      return "Rgba32F";
  }
  return "?";
}

// Grey has 1 channel, grey+alpha 2, RGB 3 and RGBA 4, whatever the sample width; a value outside
// the enumeration counts as 4.
int layout_channels(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::L16:
      return 1;
    case PixelLayout::La8:
    case PixelLayout::La16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 4;
}

int layout_sample_bytes(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::La8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return 1;
    case PixelLayout::L16:
    case PixelLayout::La16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return 2;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 1;
}

bool layout_has_alpha(PixelLayout layout) {
  // The alpha layouts are exactly those with an even channel count (La has 2, Rgba has 4), so no
  // list of its own is needed.
  return layout_channels(layout) % 2 == 0;
}

size_t Picture::row_bytes() const {
  // Widened to size_t before multiplying, so a wide row cannot wrap in 32 bits: width 100 in
  // Rgba16 gives 100 x 4 x 2 = 800 bytes.
  return size_t{width} * layout_channels(layout) * layout_sample_bytes(layout);
}

size_t Picture::expected_size() const {
  // Rows have no padding, so 50 rows of 800 bytes make 40000 bytes; a width or height of 0 gives
  // 0.
  return row_bytes() * height;
}

Result<Picture> make_picture(uint32_t width, uint32_t height, PixelLayout layout,
                             std::vector<uint8_t> samples) {
  Picture p{width, height, layout, {}};
  // The length must match exactly: 399 bytes for a 10 x 10 Rgba8 picture (400 expected) fails and
  // drops the vector.
  if (samples.size() != p.expected_size()) {
    return make_error("picture data has " + std::to_string(samples.size()) + " bytes, expected " +
                      std::to_string(p.expected_size()));
  }
  p.samples = std::move(samples);
  return p;
}

const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Ico:
      return "ICO";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Pnm:
      return "PNM";
    case ImageFormat::Dds:
      return "DDS";
    case ImageFormat::Tga:
      return "TGA";
    case ImageFormat::Exr:
      return "OpenEXR";
    case ImageFormat::Hdr:
      return "Radiance HDR";
    case ImageFormat::Farbfeld:
      return "farbfeld";
  }
  return "?";
}

// Signatures are tried in a fixed order and the first match wins; starts refuses input shorter
// than the signature, so an empty span matches nothing.
std::optional<ImageFormat> sniff_format(std::span<const uint8_t> b) {
  auto starts = [&](std::string_view sig) {
    return b.size() >= sig.size() && std::memcmp(b.data(), sig.data(), sig.size()) == 0;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts("\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return ImageFormat::Gif;
  // WebP needs "RIFF" at the start and "WEBP" at offset 8, and the size check covers that second
  // comparison.
  if (b.size() >= 12 && starts("RIFF"sv) && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::WebP;
  }
  if (starts("BM"sv)) return ImageFormat::Bmp;
  // The sv suffix keeps embedded zero bytes in each signature's length, whereas a plain C string
  // would stop at the first zero and compare too little.
  if (starts("\0\0\1\0"sv) || starts("\0\0\2\0"sv)) return ImageFormat::Ico;
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return ImageFormat::Tiff;
  // PNM has no fixed signature, so this checks for "P", a digit from 1 to 7, then a whitespace
  // byte: "P6\n" matches and "P8\n" does not.
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
      (b[2] == '\n' || b[2] == '\r' || b[2] == ' ' || b[2] == '\t')) {
    return ImageFormat::Pnm;
  }
  if (starts("DDS "sv)) return ImageFormat::Dds;
  if (starts("\x76\x2f\x31\x01"sv)) return ImageFormat::Exr;
  if (starts("#?RADIANCE"sv) || starts("#?RGBE"sv)) return ImageFormat::Hdr;
  if (starts("farbfeld"sv)) return ImageFormat::Farbfeld;
  return std::nullopt;
}

// Scans a small table comparing exactly and case-sensitively, so "jpg" matches and "JPG" gives
// nothing.
std::optional<ImageFormat> format_from_extension(std::string_view ext) {
  struct Entry {
    std::string_view ext;
    ImageFormat format;
  };
  static constexpr Entry kTable[] = {
      {"jpg", ImageFormat::Jpeg},    {"jpeg", ImageFormat::Jpeg},
      {"png", ImageFormat::Png},     {"gif", ImageFormat::Gif},
      {"bmp", ImageFormat::Bmp},     {"ico", ImageFormat::Ico},
      {"tif", ImageFormat::Tiff},    {"tiff", ImageFormat::Tiff},
      {"webp", ImageFormat::WebP},   {"pnm", ImageFormat::Pnm},
      {"pbm", ImageFormat::Pnm},     {"pgm", ImageFormat::Pnm},
      {"ppm", ImageFormat::Pnm},     {"pam", ImageFormat::Pnm},
      {"dds", ImageFormat::Dds},     {"tga", ImageFormat::Tga},
      {"exr", ImageFormat::Exr},     {"hdr", ImageFormat::Hdr},
      {"ff", ImageFormat::Farbfeld}, {"farbfeld", ImageFormat::Farbfeld},
  };
  for (const auto& e : kTable) {
    if (e.ext == ext) return e.format;
  }
  return std::nullopt;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of 3 bytes becomes 4 characters, so 5 bytes reserve (5 + 2) / 3 x 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and "==", and two give three characters and "=". So 5
  // bytes end as 4 + 3 + "=" = 8 characters, and empty input gives an empty string.
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tandrell::images
