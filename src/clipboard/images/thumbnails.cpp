/*
 * Builds thumbnails that keep the picture's aspect ratio, with its longer side made equal to
 * `size`. A path whose extension names a picture format is read whole, with its file size capped,
 * then decoded, scaled through the picture engine and encoded as JPEG at quality 75. JPEG files
 * take a shorter route that decodes at reduced size. Any other existing path gets the platform's
 * file icon, scaled and encoded as PNG. Every failure in `file_thumbnail` becomes an empty
 * optional, while the `make_*` functions return the error text.
 */
#include "clipboard/images/thumbnails.h"

#include <fstream>
#include <system_error>

#include "clipboard/images/file_storage.h"
#include "common/text.h"
#include "platform/file_icons.h"

namespace tandrell {
namespace {

// This prefix is added both to resize failures and to encode failures.
constexpr const char* kEncodeFailed = "Failed to encode thumbnail: ";

// Picture files larger than this are not read for a thumbnail: a bound on
// memory for outside input (the decoded pixels are bounded separately).
constexpr uintmax_t kMaxPictureFileBytes = 512ull * 1024 * 1024;

Result<images::Picture> scaled(const images::Picture& picture, uint32_t size) {
  auto [w, h] = thumbnail_size(picture.width, picture.height, size);
  auto out = images::resize_exact(picture, w, h);
  if (!out) return make_error(kEncodeFailed + out.error());
  return out;
}

// Returns nothing when the size cannot be read, the size exceeds the cap, the file does not open
// or fewer bytes arrive than were expected. The cap is checked before the buffer is allocated.
std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxPictureFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  if (in.gcount() != std::streamsize(size)) return std::nullopt;
  return bytes;
}

// A JPEG file is decoded at the smallest of 1/1, 1/2, 1/4, 1/8 of its size
// that still keeps twice the thumbnail's pixels in each direction, then
// resampled with Lanczos3 to the size its full picture would get. The
// reduced decode is what keeps a 12-megapixel photo's thumbnail fast.
std::optional<std::vector<uint8_t>> jpeg_file_thumbnail(std::span<const uint8_t> bytes,
                                                        uint32_t size) {
  // The extension said JPEG, but the content decides. Content that is not JPEG gets no thumbnail
  // rather than a fallback decode.
  if (images::sniff_format(bytes) != images::ImageFormat::Jpeg) return std::nullopt;
  auto scaled = images::decode_image_scaled(
      bytes, [size](uint32_t w, uint32_t h) { return thumbnail_size(w, h, size); },
      images::kMaxDecodedBytes);
  if (!scaled) return std::nullopt;
  auto jpeg = images::encode_jpeg(scaled->picture, 75);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

}  // namespace

// The longer side becomes `size` and the other is scaled and truncated. For 4000x3000 at 256, the
// ratio is 0.064, giving 256x192. A square picture takes the height branch.
std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t width, uint32_t height, uint32_t size) {
  const float s = static_cast<float>(size);
  if (width > height) {
    const float ratio = s / static_cast<float>(width);
    return {size, static_cast<uint32_t>(static_cast<float>(height) * ratio)};
  }
  if (height == 0) return {size, size};  // an empty picture: both sides 0 before
  const float ratio = s / static_cast<float>(height);
  return {static_cast<uint32_t>(static_cast<float>(width) * ratio), size};
}

Result<std::vector<uint8_t>> make_png_thumbnail(const images::Picture& picture, uint32_t size) {
  auto small = scaled(picture, size);
  if (!small) return small.take_error();
  auto png = images::encode_png(*small);
  if (!png) return make_error(kEncodeFailed + png.error());
  return png;
}

Result<std::vector<uint8_t>> make_jpeg_thumbnail(const images::Picture& picture, uint32_t size) {
  auto small = scaled(picture, size);
  if (!small) return small.take_error();
  auto jpeg = images::encode_jpeg(*small, 75);
  if (!jpeg) return make_error(kEncodeFailed + jpeg.error());
  return jpeg;
}

// The format comes from the lowercased extension alone and is handed to the decoder unchanged.
Result<images::Picture> load_picture_file(const std::filesystem::path& path) {
  const std::string ext = ascii_lower(path_extension(path).value_or(""));
  auto format = images::format_from_extension(ext);
  if (!format) return make_error("not a picture file: " + path.string());
  auto bytes = read_whole_file(path);
  if (!bytes) return make_error("cannot read " + path.string());
  return images::decode_image_as(*bytes, *format);
}

std::optional<std::vector<uint8_t>> file_thumbnail(const std::filesystem::path& path,
                                                   uint32_t size) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;

  const std::string ext = ascii_lower(path_extension(path).value_or(""));
  if (auto format = images::format_from_extension(ext)) {
    // A known picture extension on something that is not a regular file, such as a directory, gets
    // neither a thumbnail nor an icon.
    if (!std::filesystem::is_regular_file(status)) return std::nullopt;
    auto bytes = read_whole_file(path);
    if (!bytes) return std::nullopt;
    if (*format == images::ImageFormat::Jpeg) return jpeg_file_thumbnail(*bytes, size);
    auto picture = images::decode_image_as(*bytes, *format);
    if (!picture) return std::nullopt;
    auto jpeg = make_jpeg_thumbnail(*picture, size);
    if (!jpeg) return std::nullopt;
    return std::move(*jpeg);
  }

  // Icon pixels are taken as RGBA8 and checked by `make_picture` before they are scaled.
  auto icon = platform::file_icons().icon_for(path);
  if (!icon) return std::nullopt;
  auto picture = images::make_picture(icon->width, icon->height, images::PixelLayout::Rgba8,
                                      std::move(icon->rgba));
  if (!picture) return std::nullopt;
  auto png = make_png_thumbnail(*picture, size);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace tandrell
