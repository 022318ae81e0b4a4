// Internals of the picture codec shared by its source files: the picture
// library's images held by reference, per-format loading and conversion to
// and from Picture. Not for use outside src/clipboard/images/image_*.cpp and
// thumbnails.cpp.
#pragma once

#include <vips/vips.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "clipboard/images/image_codec.h"

namespace tandrell::images::detail {

// Owns one reference to a VipsImage.
class ImageRef {
 public:
  ImageRef() = default;
  explicit ImageRef(VipsImage* image) : image_(image) {}
  ~ImageRef() { reset(); }
  ImageRef(ImageRef&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  ImageRef& operator=(ImageRef&& other) noexcept {
    if (this != &other) {
      reset();
      image_ = std::exchange(other.image_, nullptr);
    }
    return *this;
  }
  ImageRef(const ImageRef&) = delete;
  ImageRef& operator=(const ImageRef&) = delete;
  VipsImage* get() const { return image_; }
  void reset() {
    if (image_ != nullptr) g_object_unref(image_);
    image_ = nullptr;
  }

 private:
  VipsImage* image_ = nullptr;
};

// Starts the picture library once per process and blocks unwanted loaders.
Status ensure_library();
// The library's last error line (clearing its buffer), or the fallback.
std::string take_library_error(std::string_view fallback);

// Opens the bytes with the loader of `format` only. The result reads `bytes`
// lazily: keep them alive until the pixels have been taken. The result is
// already converted to one of the PixelLayouts and within the pixel bound and
// `max_bytes` (see kMaxDecodedBytes: the decoded picture at the loaded scale
// plus what the loader itself holds). A JPEG may be decoded at 1/2, 1/4 or
// 1/8 of its size (`jpeg_shrink`), which costs a fraction of a full decode.
Result<ImageRef> load_image(std::span<const uint8_t> bytes, ImageFormat format, int jpeg_shrink = 1,
                            uint64_t max_bytes = kMaxDecodedBytes);
// Refuses a picture of width x height whose decoding holds `bytes_per_pixel`
// for every pixel plus `extra` bytes when that exceeds `max_bytes`.
Status check_decoded_bytes(uint64_t width, uint64_t height, uint64_t bytes_per_pixel,
                           uint64_t extra, uint64_t max_bytes);
// Width and height from the header, after the signature check; the pixel
// bound applies.
Result<std::pair<uint32_t, uint32_t>> probe_size(std::span<const uint8_t> bytes,
                                                 ImageFormat format);

// Decodes the pixels into a Picture.
Result<Picture> to_picture(VipsImage* image);
// A library image reading the picture's samples in place (keep it alive).
Result<ImageRef> wrap_picture(const Picture& picture);
// Lanczos3 down to exactly width x height (both at least 1 and neither
// larger than the image's), same band format.
Result<ImageRef> shrink_image(VipsImage* image, uint32_t width, uint32_t height);
// Lanczos3 to any size (both at least 1); for pictures that grow.
Picture lanczos3_resample(const Picture& picture, uint32_t width, uint32_t height);
// The layout an image converted by load_image has.
std::optional<PixelLayout> layout_of(VipsImage* image);

// Formats the picture library has no safe loader for, decoded here.
Result<Picture> decode_farbfeld(std::span<const uint8_t> bytes, uint64_t max_bytes);
Result<Picture> decode_tga(std::span<const uint8_t> bytes, uint64_t max_bytes);

}  // namespace tandrell::images::detail
