// The functions of image_codec.h that need the picture engine.
#include "clipboard/images/picture_engine.h"

namespace tandrell::images {
namespace {

// Every wrapper below reports a failed engine load through this prefix, followed by the loader's
// reason.
Error unavailable(const std::string& why) {
  return make_error("The picture module is unavailable: " + why);
}

}  // namespace

// When the format cannot be sniffed, the call fails before the engine is loaded.
Result<Picture> decode_image(std::span<const uint8_t> bytes, uint64_t max_bytes) {
  auto format = sniff_format(bytes);
  if (!format) return make_error("The image format could not be determined");
  return decode_image_as(bytes, *format, max_bytes);
}

// The first call through any of these wrappers can load the module. After that, each one forwards
// through the engine table's function pointers, and a missing engine becomes an error rather than
// a crash.
Result<Picture> decode_image_as(std::span<const uint8_t> bytes, ImageFormat format,
                                uint64_t max_bytes) {
  std::string why;
  const PictureEngine* e = picture_engine(&why);
  if (e == nullptr) return unavailable(why);
  return e->decode_image_as(bytes, format, max_bytes);
}

Result<ScaledPicture> decode_image_scaled(std::span<const uint8_t> bytes, const SizeFor& size_for,
                                          uint64_t max_bytes) {
  std::string why;
  const PictureEngine* e = picture_engine(&why);
  if (e == nullptr) return unavailable(why);
  return e->decode_image_scaled(bytes, size_for, max_bytes);
}

Result<Picture> resize_exact(const Picture& picture, uint32_t width, uint32_t height) {
  std::string why;
  const PictureEngine* e = picture_engine(&why);
  if (e == nullptr) return unavailable(why);
  return e->resize_exact(picture, width, height);
}

Result<std::vector<uint8_t>> encode_png(const Picture& picture) {
  std::string why;
  const PictureEngine* e = picture_engine(&why);
  if (e == nullptr) return unavailable(why);
  return e->encode_png(picture);
}

Result<std::vector<uint8_t>> encode_jpeg(const Picture& picture, int quality) {
  std::string why;
  const PictureEngine* e = picture_engine(&why);
  if (e == nullptr) return unavailable(why);
  return e->encode_jpeg(picture, quality);
}

void release_thread_resources() {
  // A thread that never touched a picture has nothing to free; loading the
  // engine here would only cost its libraries.
  if (const PictureEngine* e = picture_engine_if_loaded()) e->release_thread_resources();
}

}  // namespace tandrell::images
