// Decoding, resampling and encoding over the picture library: what
// image_codec.h promises.
#include "clipboard/images/image_codec.h"

#include <vips/vips.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "clipboard/images/image_formats.h"

namespace tandrell::images {
namespace {

// Loaders this program calls by name; every other loader stays blocked, so a
// hostile file can never reach a loader nobody meant to run on it.
constexpr const char* kAllowedLoaders[] = {
    "pngload_buffer",  "jpegload_buffer", "gifload_buffer", "webpload_buffer",
    "tiffload_buffer", "ppmload_source",  "radload_buffer", "magickload_buffer",
};

// Discards every message; it is installed below only for the library's warnings.
void quiet_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Atomic because ensure_library and release_thread_resources read it from any thread; it becomes
// true only after every loader has been blocked or allowed.
std::atomic<bool> g_init_ok{false};
std::string g_init_error;

void init_library() {
  // On failure g_init_ok stays false, but the once_flag is still spent, so every later
  // ensure_library returns this same error without retrying.
  if (VIPS_INIT("tandrell") != 0) {
    g_init_error = "image library failed to start";
    return;
  }
  // Operations here take memory the caller owns; a cache keyed by pointers
  // could hand back results of freed, reused buffers.
  vips_cache_set_max(0);
  // Damaged pictures are common outside input; their warnings are noise.
  g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, quiet_log, nullptr);
  // The whole loader class is blocked first, which also covers the listed loaders; unblocking them
  // afterwards leaves only those usable.
  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* nick : kAllowedLoaders) {
    // A nickname the library lacks finds type 0 and is skipped, so that loader stays blocked.
    GType type = vips_type_find("VipsOperation", nick);
    if (type != 0) vips_operation_block_set(g_type_name(type), FALSE);
  }
  g_init_ok = true;
}

}  // namespace

namespace detail {

// Every entry point that uses the library calls this first; call_once makes concurrent first
// callers wait for the single start-up.
Status ensure_library() {
  static std::once_flag once;
  std::call_once(once, init_library);
  if (!g_init_ok) return make_error(g_init_error);
  return ok_status();
}

// For example, a buffer holding "load: bad header\nread failed\n" loses its trailing newline, then
// keeps only "read failed".
std::string take_library_error(std::string_view fallback) {
  char* text = vips_error_buffer_copy();
  std::string out = text != nullptr ? text : "";
  g_free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Several lines may pile up; the last is the most specific.
  if (auto nl = out.rfind('\n'); nl != std::string::npos) out = out.substr(nl + 1);
  if (out.empty()) out = std::string(fallback);
  return out;
}

}  // namespace detail

Result<Picture> decode_image(std::span<const uint8_t> bytes, uint64_t max_bytes) {
  auto format = sniff_format(bytes);
  if (!format) return make_error("The image format could not be determined");
  return decode_image_as(bytes, *format, max_bytes);
}

Result<Picture> decode_image_as(std::span<const uint8_t> bytes, ImageFormat format,
                                uint64_t max_bytes) {
  if (auto st = detail::ensure_library(); !st) return st.take_error();
  // Farbfeld and TGA never reach the library's loaders; this codec's own readers decode them.
  if (format == ImageFormat::Farbfeld) return detail::decode_farbfeld(bytes, max_bytes);
  if (format == ImageFormat::Tga) return detail::decode_tga(bytes, max_bytes);
  // Shrink 1 means a full-size decode; load_image has already applied the pixel and byte bounds
  // before to_picture reads any pixel.
  auto image = detail::load_image(bytes, format, 1, max_bytes);
  if (!image) return image.take_error();
  return detail::to_picture(image->get());
}

Result<ScaledPicture> decode_image_scaled(
    std::span<const uint8_t> bytes,
    const std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)>& size_for,
    uint64_t max_bytes) {
  if (auto st = detail::ensure_library(); !st) return st.take_error();
  auto format = sniff_format(bytes);
  if (!format) return make_error("The image format could not be determined");
  // Only formats read through the library can report their size before decoding and be reduced as
  // they stream.
  const bool streams = *format != ImageFormat::Farbfeld && *format != ImageFormat::Tga;
  std::pair<uint32_t, uint32_t> own{0, 0};
  if (streams) {
    auto probed = detail::probe_size(bytes, *format);
    if (!probed) return probed.take_error();
    own = *probed;
  }
  // For Farbfeld and TGA, size_for is not called here, and w and h stay 0, which forces the
  // full-decode branch below.
  const auto [w, h] = streams ? size_for(own.first, own.second) : std::pair<uint32_t, uint32_t>{};
  // This path is also taken when a side is 0 or larger than the picture, such as 800x600 asked of
  // a 640x480 PNG. size_for is then called again with the decoded size.
  if (!streams || w == 0 || h == 0 || w > own.first || h > own.second) {
    // Nothing to gain from a reduced decode: decode whole, then resample.
    auto full = decode_image_as(bytes, *format, max_bytes);
    if (!full) return full.take_error();
    ScaledPicture out{full->width, full->height, {}};
    const auto [fw, fh] = size_for(full->width, full->height);
    auto resized = resize_exact(*full, fw, fh);
    if (!resized) return resized.take_error();
    out.picture = std::move(*resized);
    return out;
  }
  int shrink = 1;
  // Halving continues while the halved picture still keeps twice the wanted size on both axes, up
  // to 1/8. For 4000x3000 wanted at 400x300, it takes 2 (2000>=800, 1500>=600), then 4 (1000>=800,
  // 750>=600), and stops before 8 (500<800), so 1000x750 is decoded and then reduced.
  if (*format == ImageFormat::Jpeg) {
    while (shrink < 8 && uint64_t{own.first} / (shrink * 2) >= uint64_t{w} * 2 &&
           uint64_t{own.second} / (shrink * 2) >= uint64_t{h} * 2) {
      shrink *= 2;
    }
  }
  auto image = detail::load_image(bytes, *format, shrink, max_bytes);
  if (!image) return image.take_error();
  ScaledPicture out{own.first, own.second, {}};
  // When the loader already gives the wanted size, as when it equals the picture's own, the pixels
  // are taken without resampling.
  if (uint32_t(image->get()->Xsize) == w && uint32_t(image->get()->Ysize) == h) {
    auto picture = detail::to_picture(image->get());
    if (!picture) return picture.take_error();
    out.picture = std::move(*picture);
    return out;
  }
  // The reducers pull rows from the loader as they need them, so only the
  // small result is ever whole in memory.
  auto small = detail::shrink_image(image->get(), w, h);
  if (!small) return small.take_error();
  auto picture = detail::to_picture(small->get());
  if (!picture) return picture.take_error();
  out.picture = std::move(*picture);
  return out;
}

Result<Picture> resize_exact(const Picture& picture, uint32_t width, uint32_t height) {
  if (picture.samples.size() != picture.expected_size()) {
    return make_error("picture data does not match its size");
  }
  // Checked before the zero cases, so asking for a picture's own size returns it copied, samples
  // included.
  if (width == picture.width && height == picture.height) return picture;
  if (width == 0 || height == 0 || picture.width == 0 || picture.height == 0) {
    return Picture{width, height, picture.layout, {}};
  }
  // The pixel bound applies to every result; the tighter enlarge bound is checked only when a side
  // grows.
  if (uint64_t{width} * height > kMaxPicturePixels) {
    return make_error("Requested size " + std::to_string(width) + "x" + std::to_string(height) +
                      " is too large");
  }
  // Growing either side counts as enlarging: 100x400 to 200x200 goes to lanczos3_resample even
  // though the height shrinks.
  if (width > picture.width || height > picture.height) {
    // Enlarging works on whole rows of floats; keep that buffer modest.
    if (uint64_t{width} * height > kMaxEnlargedPixels) {
      return make_error("Requested size " + std::to_string(width) + "x" + std::to_string(height) +
                        " is too large to enlarge to");
    }
    return detail::lanczos3_resample(picture, width, height);
  }
  if (auto st = detail::ensure_library(); !st) return st.take_error();
  // The wrapped image reads picture.samples in place, and they stay alive until to_picture below
  // has copied every pixel.
  auto in = detail::wrap_picture(picture);
  if (!in) return in.take_error();
  auto out = detail::shrink_image(in->get(), width, height);
  if (!out) return out.take_error();
  auto result = detail::to_picture(out->get());
  if (result && result->layout != picture.layout) {
    return make_error("resampling changed the pixel layout");
  }
  return result;
}

Result<std::vector<uint8_t>> encode_png(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0) {
    return make_error("Invalid image dimensions " + std::to_string(picture.width) + "x" +
                      std::to_string(picture.height));
  }
  if (picture.layout == PixelLayout::Rgb32F || picture.layout == PixelLayout::Rgba32F) {
    return make_error(std::string("PNG does not support the pixel layout ") +
                      layout_name(picture.layout));
  }
  if (auto st = detail::ensure_library(); !st) return st.take_error();
  auto in = detail::wrap_picture(picture);
  if (!in) return in.take_error();
  void* buf = nullptr;
  size_t len = 0;
  // Metadata is stripped; the library allocates buf, which is copied into the vector and then
  // freed with g_free.
  if (vips_pngsave_buffer(in->get(), &buf, &len, "strip", TRUE, nullptr) != 0) {
    return make_error(detail::take_library_error("PNG encoding failed"));
  }
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

Result<std::vector<uint8_t>> encode_jpeg(const Picture& picture, int quality) {
  if (picture.width == 0 || picture.height == 0) {
    return make_error("Invalid image dimensions " + std::to_string(picture.width) + "x" +
                      std::to_string(picture.height));
  }
  if (layout_sample_bytes(picture.layout) != 1) {
    return make_error(std::string("JPEG does not support the pixel layout ") +
                      layout_name(picture.layout));
  }
  if (picture.width > 65535 || picture.height > 65535) {
    return make_error("Image too large for JPEG");
  }
  if (auto st = detail::ensure_library(); !st) return st.take_error();
  auto in = detail::wrap_picture(picture);
  if (!in) return in.take_error();
  detail::ImageRef colour = std::move(*in);
  if (layout_has_alpha(picture.layout)) {
    // The alpha channel is dropped as it is: the colour under a transparent
    // pixel shows, nothing is blended onto a background.
    VipsImage* no_alpha = nullptr;
    // Keeps channels-1 bands starting at band 0, so La8 keeps 1 grey band and Rgba8 keeps 3 colour
    // bands.
    if (vips_extract_band(colour.get(), &no_alpha, 0, "n", layout_channels(picture.layout) - 1,
                          nullptr) != 0) {
      return make_error(detail::take_library_error("JPEG encoding failed"));
    }
    colour = detail::ImageRef(no_alpha);
  }
  void* buf = nullptr;
  size_t len = 0;
  // quality is passed through unchanged. Turning interlace off keeps the output baseline,
  // optimize_coding builds Huffman tables for this picture, and strip drops metadata.
  if (vips_jpegsave_buffer(colour.get(), &buf, &len, "Q", quality, "interlace", FALSE,
                           "optimize_coding", TRUE, "strip", TRUE, nullptr) != 0) {
    return make_error(detail::take_library_error("JPEG encoding failed"));
  }
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

void release_thread_resources() {
  // Skipped when the library never started successfully, including when no function here has run.
  if (g_init_ok) vips_thread_shutdown();
}

}  // namespace tandrell::images
