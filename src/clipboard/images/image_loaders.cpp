// Per-format loading through the picture library, and the conversions between
// its images and Picture.
#include <algorithm>
#include <cstring>

#include "clipboard/images/image_formats.h"

namespace tandrell::images::detail {
namespace {

Error library_error(std::string_view fallback) {
  return make_error(take_library_error(fallback));
}

// Applies one library operation that makes a new image from `in`.
template <class Op>
Result<ImageRef> step(ImageRef in, Op op, std::string_view what) {
  VipsImage* out = nullptr;
  if (op(in.get(), &out) != 0) return library_error(what);
  return ImageRef(out);
}

Result<ImageRef> open_with_loader(std::span<const uint8_t> bytes, ImageFormat format,
                                  int jpeg_shrink) {
  // The loaders only read the buffer, but their C signatures are not const.
  void* data = const_cast<uint8_t*>(bytes.data());
  const size_t len = bytes.size();
  VipsImage* out = nullptr;
  int rc = -1;
  switch (format) {
    case ImageFormat::Png:
      rc = vips_pngload_buffer(data, len, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                               VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case ImageFormat::Jpeg:
      rc = vips_jpegload_buffer(data, len, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                VIPS_FAIL_ON_TRUNCATED, "shrink", jpeg_shrink, nullptr);
      break;
    case ImageFormat::Gif:
      rc = vips_gifload_buffer(data, len, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                               VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case ImageFormat::WebP:
      rc = vips_webpload_buffer(data, len, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case ImageFormat::Tiff:
      rc = vips_tiffload_buffer(data, len, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case ImageFormat::Hdr:
      rc = vips_radload_buffer(data, len, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                               VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case ImageFormat::Pnm:
      if (len >= 2 && bytes[1] == '7') {
        // PAM has no loader of its own in the library; ImageMagick reads it.
        rc = vips_magickload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      } else {
        VipsSource* source = vips_source_new_from_memory(data, len);
        if (source == nullptr) return library_error("cannot read PNM data");
        rc = vips_ppmload_source(source, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                 VIPS_FAIL_ON_TRUNCATED, nullptr);
        g_object_unref(source);
      }
      break;
    case ImageFormat::Bmp:
    case ImageFormat::Ico:
    case ImageFormat::Dds:
    case ImageFormat::Exr:
      // No loader of the library's own: ImageMagick, reached only after the
      // signature check above matched the format it will pick itself.
      rc = vips_magickload_buffer(data, len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case ImageFormat::Tga:
    case ImageFormat::Farbfeld:
      return make_error(std::string("no library loader for ") + format_name(format));
  }
  if (rc != 0) return library_error(std::string("cannot decode ") + format_name(format));
  return ImageRef(out);
}

bool is_magick(std::span<const uint8_t> bytes, ImageFormat format) {
  return format == ImageFormat::Bmp || format == ImageFormat::Ico || format == ImageFormat::Dds ||
         format == ImageFormat::Exr ||
         (format == ImageFormat::Pnm && bytes.size() >= 2 && bytes[1] == '7');
}

// Brings any image the loaders give into one of the PixelLayouts.
Result<ImageRef> normalise(ImageRef img, bool from_magick) {
  if (img.get()->Coding != VIPS_CODING_NONE) {
    auto r = step(
        std::move(img), [](VipsImage* i, VipsImage** o) { return vips_image_decode(i, o); },
        "cannot decode pixel coding");
    if (!r) return r;
    img = std::move(*r);
  }
  VipsInterpretation interp = vips_image_guess_interpretation(img.get());
  const bool colour_space =
      interp == VIPS_INTERPRETATION_CMYK || interp == VIPS_INTERPRETATION_LAB ||
      interp == VIPS_INTERPRETATION_LABS || interp == VIPS_INTERPRETATION_LCH ||
      interp == VIPS_INTERPRETATION_XYZ || interp == VIPS_INTERPRETATION_YXY ||
      interp == VIPS_INTERPRETATION_CMC || interp == VIPS_INTERPRETATION_HSV;
  // ImageMagick hands out 16 bits a sample even for 8-bit files.
  const bool magick_16 =
      from_magick && img.get()->BandFmt == VIPS_FORMAT_USHORT &&
      (interp == VIPS_INTERPRETATION_RGB16 || interp == VIPS_INTERPRETATION_GREY16);
  if (colour_space || magick_16) {
    VipsInterpretation target =
        interp == VIPS_INTERPRETATION_GREY16 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    auto r = step(
        std::move(img),
        [target](VipsImage* i, VipsImage** o) { return vips_colourspace(i, o, target, nullptr); },
        "cannot convert colours");
    if (!r) return r;
    img = std::move(*r);
  }
  if (img.get()->Bands > 4) {
    auto r = step(
        std::move(img),
        [](VipsImage* i, VipsImage** o) { return vips_extract_band(i, o, 0, "n", 4, nullptr); },
        "cannot select bands");
    if (!r) return r;
    img = std::move(*r);
  }
  VipsBandFormat want;
  switch (img.get()->BandFmt) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
      want = VIPS_FORMAT_UCHAR;
      break;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
      want = VIPS_FORMAT_USHORT;
      break;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
      want = VIPS_FORMAT_FLOAT;
      break;
    default:
      return make_error("unsupported sample format");
  }
  if (img.get()->BandFmt != want) {
    auto r = step(
        std::move(img),
        [want](VipsImage* i, VipsImage** o) { return vips_cast(i, o, want, nullptr); },
        "cannot convert samples");
    if (!r) return r;
    img = std::move(*r);
  }
  if (want == VIPS_FORMAT_FLOAT && img.get()->Bands <= 2) {
    // Float pictures exist only as RGB(A): repeat the grey channel.
    VipsImage* grey = nullptr;
    if (vips_extract_band(img.get(), &grey, 0, nullptr) != 0)
      return library_error("cannot select bands");
    ImageRef g(grey);
    VipsImage* parts[4] = {g.get(), g.get(), g.get(), nullptr};
    int n = 3;
    ImageRef alpha;
    if (img.get()->Bands == 2) {
      VipsImage* a = nullptr;
      if (vips_extract_band(img.get(), &a, 1, nullptr) != 0)
        return library_error("cannot select bands");
      alpha = ImageRef(a);
      parts[3] = alpha.get();
      n = 4;
    }
    VipsImage* joined = nullptr;
    if (vips_bandjoin(parts, &joined, n, nullptr) != 0) return library_error("cannot join bands");
    img = ImageRef(joined);
  }
  return img;
}

}  // namespace

std::optional<PixelLayout> layout_of(VipsImage* image) {
  const int bands = image->Bands;
  switch (image->BandFmt) {
    case VIPS_FORMAT_UCHAR: {
      static constexpr PixelLayout k[] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8,
                                          PixelLayout::Rgba8};
      if (bands >= 1 && bands <= 4) return k[bands - 1];
      break;
    }
    case VIPS_FORMAT_USHORT: {
      static constexpr PixelLayout k[] = {PixelLayout::L16, PixelLayout::La16, PixelLayout::Rgb16,
                                          PixelLayout::Rgba16};
      if (bands >= 1 && bands <= 4) return k[bands - 1];
      break;
    }
    case VIPS_FORMAT_FLOAT:
      if (bands == 3) return PixelLayout::Rgb32F;
      if (bands == 4) return PixelLayout::Rgba32F;
      break;
    default:
      break;
  }
  return std::nullopt;
}

Status check_decoded_bytes(uint64_t width, uint64_t height, uint64_t bytes_per_pixel,
                           uint64_t extra, uint64_t max_bytes) {
  // Both sides fit in 32 bits and bytes_per_pixel is at most 16: no overflow.
  const uint64_t need = width * height * bytes_per_pixel + extra;
  if (need <= max_bytes) return ok_status();
  return make_error("Image of " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels needs " + std::to_string(need) +
                    " bytes decoded, above the limit of " + std::to_string(max_bytes) + " bytes");
}

namespace {

Result<ImageRef> open_checked(std::span<const uint8_t> bytes, ImageFormat format, int jpeg_shrink) {
  if (bytes.empty()) return make_error("no image data");
  if (sniff_format(bytes) != format) {
    return make_error(std::string("The data is not a ") + format_name(format) + " image");
  }
  auto opened = open_with_loader(bytes, format, jpeg_shrink);
  if (!opened) return opened;
  const uint64_t pixels = uint64_t(opened->get()->Xsize) * uint64_t(opened->get()->Ysize);
  if (pixels > kMaxPicturePixels) {
    return make_error("Image of " + std::to_string(opened->get()->Xsize) + "x" +
                      std::to_string(opened->get()->Ysize) + " pixels exceeds the limit of " +
                      std::to_string(kMaxPicturePixels) + " pixels");
  }
  return opened;
}

bool interlaced_png(std::span<const uint8_t> bytes) {
  // The IHDR chunk comes first; its interlace byte ends its 13 data bytes.
  return bytes.size() > 28 && bytes[28] != 0;
}

// Bytes a pixel costs inside the loader, beyond the decoded picture, for
// loaders that build the whole frame before handing out any row.
uint64_t loader_frame_bytes_per_pixel(std::span<const uint8_t> bytes, ImageFormat format,
                                      VipsImage* opened) {
  switch (format) {
    case ImageFormat::Png:
      return interlaced_png(bytes) ? uint64_t(VIPS_IMAGE_SIZEOF_PEL(opened)) : 0;
    case ImageFormat::Gif:
    case ImageFormat::WebP:
      return 4;  // an RGBA frame of 8-bit samples
    case ImageFormat::Bmp:
    case ImageFormat::Ico:
    case ImageFormat::Dds:
    case ImageFormat::Exr:
      // ImageMagick's own pixels (four 16-bit channels) and the whole picture
      // as it hands it over.
      return 8 + uint64_t(VIPS_IMAGE_SIZEOF_PEL(opened));
    case ImageFormat::Pnm:
      return bytes.size() >= 2 && bytes[1] == '7' ? 8 + uint64_t(VIPS_IMAGE_SIZEOF_PEL(opened)) : 0;
    default:
      return 0;  // rows stream out as they are decoded
  }
}

}  // namespace

Result<ImageRef> load_image(std::span<const uint8_t> bytes, ImageFormat format, int jpeg_shrink,
                            uint64_t max_bytes) {
  auto opened = open_checked(bytes, format, format == ImageFormat::Jpeg ? jpeg_shrink : 1);
  if (!opened) return opened;
  const uint64_t frame = loader_frame_bytes_per_pixel(bytes, format, opened->get());
  auto image = normalise(std::move(*opened), is_magick(bytes, format));
  if (!image) return image;
  // The conversions above are lazy: the header already tells what decoding
  // will hold, before a single pixel is read.
  if (auto st =
          check_decoded_bytes(uint64_t(image->get()->Xsize), uint64_t(image->get()->Ysize),
                              uint64_t(VIPS_IMAGE_SIZEOF_PEL(image->get())) + frame, 0, max_bytes);
      !st) {
    return st.take_error();
  }
  return image;
}

Result<std::pair<uint32_t, uint32_t>> probe_size(std::span<const uint8_t> bytes,
                                                 ImageFormat format) {
  auto opened = open_checked(bytes, format, 1);
  if (!opened) return opened.take_error();
  return std::pair{uint32_t(opened->get()->Xsize), uint32_t(opened->get()->Ysize)};
}

namespace {

struct SinkTarget {
  uint8_t* data;
  size_t row_bytes;
  size_t pixel_bytes;
};

// Receives the computed pixels strip by strip, straight into the picture's
// buffer: no second full-size copy.
int write_rows(VipsRegion* region, VipsRect* area, void* user) {
  const auto* t = static_cast<const SinkTarget*>(user);
  const size_t bytes = size_t(area->width) * t->pixel_bytes;
  for (int y = 0; y < area->height; ++y) {
    const auto* src =
        reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(region, area->left, area->top + y));
    std::memcpy(
        t->data + size_t(area->top + y) * t->row_bytes + size_t(area->left) * t->pixel_bytes, src,
        bytes);
  }
  return 0;
}

}  // namespace

Result<Picture> to_picture(VipsImage* image) {
  auto layout = layout_of(image);
  if (!layout) return make_error("unsupported pixel layout");
  Picture p{uint32_t(image->Xsize), uint32_t(image->Ysize), *layout, {}};
  p.samples.resize(p.expected_size());
  SinkTarget target{p.samples.data(), p.row_bytes(), size_t(VIPS_IMAGE_SIZEOF_PEL(image))};
  if (target.pixel_bytes * p.width != target.row_bytes) {
    return make_error("decoded pixel data has an unexpected size");
  }
  if (vips_sink_disc(image, write_rows, &target) != 0) return library_error("cannot decode pixels");
  return p;
}

Result<ImageRef> wrap_picture(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.width > VIPS_MAX_COORD ||
      picture.height > VIPS_MAX_COORD) {
    return make_error("Invalid image dimensions " + std::to_string(picture.width) + "x" +
                      std::to_string(picture.height));
  }
  if (picture.samples.size() != picture.expected_size()) {
    return make_error("picture data does not match its size");
  }
  const int bands = layout_channels(picture.layout);
  VipsBandFormat fmt;
  VipsInterpretation interp;
  switch (layout_sample_bytes(picture.layout)) {
    case 1:
      fmt = VIPS_FORMAT_UCHAR;
      interp = bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
      break;
    case 2:
      fmt = VIPS_FORMAT_USHORT;
      interp = bands < 3 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16;
      break;
    default:
      fmt = VIPS_FORMAT_FLOAT;
      interp = VIPS_INTERPRETATION_scRGB;
      break;
  }
  VipsImage* raw = vips_image_new_from_memory(picture.samples.data(), picture.samples.size(),
                                              int(picture.width), int(picture.height), bands, fmt);
  if (raw == nullptr) return library_error("cannot wrap picture");
  ImageRef wrapped(raw);
  return step(
      std::move(wrapped),
      [interp](VipsImage* i, VipsImage** o) {
        return vips_copy(i, o, "interpretation", interp, nullptr);
      },
      "cannot wrap picture");
}

Result<ImageRef> shrink_image(VipsImage* image, uint32_t width, uint32_t height) {
  ImageRef img(image);
  g_object_ref(image);  // `img` holds a reference of its own
  // The reducers work in fixed point for 16-bit samples and drift by a few
  // tenths of a percent; floats keep flat colours exact.
  if (image->BandFmt == VIPS_FORMAT_USHORT) {
    auto r = step(
        std::move(img),
        [](VipsImage* i, VipsImage** o) { return vips_cast(i, o, VIPS_FORMAT_FLOAT, nullptr); },
        "resampling failed");
    if (!r) return r;
    img = std::move(*r);
  }
  // One Lanczos3 pass per axis over the full scale: no box pre-shrink.
  // Vertical first, as the library itself does: it is several times faster
  // on this pipeline than the other order.
  // The library refuses reduce factors whose kernel would not fit (a 4000 x 1
  // strip to one pixel); such a reduction goes in steps of at most 100.
  constexpr double kMaxStep = 100;
  while (uint32_t(img.get()->Ysize) > height) {
    const double factor = std::min(kMaxStep, double(img.get()->Ysize) / height);
    auto r = step(
        std::move(img),
        [factor](VipsImage* i, VipsImage** o) {
          return vips_reducev(i, o, factor, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        },
        "resampling failed");
    if (!r) return r;
    img = std::move(*r);
    if (factor < kMaxStep) break;
  }
  while (uint32_t(img.get()->Xsize) > width) {
    const double factor = std::min(kMaxStep, double(img.get()->Xsize) / width);
    auto r = step(
        std::move(img),
        [factor](VipsImage* i, VipsImage** o) {
          return vips_reduceh(i, o, factor, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        },
        "resampling failed");
    if (!r) return r;
    img = std::move(*r);
    if (factor < kMaxStep) break;
  }
  if (img.get()->BandFmt != image->BandFmt) {
    const VipsBandFormat fmt = image->BandFmt;
    auto r = step(
        std::move(img),
        [fmt](VipsImage* i, VipsImage** o) { return vips_cast(i, o, fmt, nullptr); },
        "resampling failed");
    if (!r) return r;
    img = std::move(*r);
  }
  // The reducers round their output size; make it exact whatever they chose.
  if (uint32_t(img.get()->Xsize) != width || uint32_t(img.get()->Ysize) != height) {
    auto r = step(
        std::move(img),
        [&](VipsImage* i, VipsImage** o) {
          return vips_embed(i, o, 0, 0, int(width), int(height), "extend", VIPS_EXTEND_COPY,
                            nullptr);
        },
        "resampling failed");
    if (!r) return r;
    img = std::move(*r);
  }
  return img;
}

}  // namespace tandrell::images::detail
