// Pictures from outside (clipboard, downloads, copied files): a restricted
// decoder, an exact-size Lanczos3 resampler, PNG and JPEG encoders, base64.
//
// Decoding is deliberately narrow: the format is chosen from the bytes'
// signature (or named by the caller), and only that format's own loader runs;
// every other loader of the picture library is blocked for the process.
// Truncated data fails, and pictures above kMaxPicturePixels, or whose
// decoding would hold more bytes than the caller's bound, are refused from
// their header, before any pixel is decoded.
//
// Threads: the picture library is initialised once per process, on first use,
// from any thread. A thread that the caller creates itself and that used any
// function here should call release_thread_resources() before it ends (the
// library keeps per-thread buffers); threads that live until the process ends
// need not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tandrell::images {

// The pixel layouts a decoded picture can have: 1 to 4 channels (grey,
// grey+alpha, RGB, RGBA) of 8 or 16 bits, or RGB(A) of 32-bit floats.
enum class PixelLayout { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

// "L8", "La8", "Rgb8", "Rgba8", "L16", "La16", "Rgb16", "Rgba16", "Rgb32F", "Rgba32F".
const char* layout_name(PixelLayout layout);
int layout_channels(PixelLayout layout);
// Bytes of one sample: 1, 2 or 4.
int layout_sample_bytes(PixelLayout layout);
bool layout_has_alpha(PixelLayout layout);

// A decoded picture: samples interleaved, row by row from the top, without
// row padding; 16-bit and float samples in the machine's byte order. A picture
// may have a width or height of 0 (then it has no samples); no encoder accepts it.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::vector<uint8_t> samples;

  size_t row_bytes() const;
  // width * height * channels * sample bytes.
  size_t expected_size() const;
};

// Builds a picture from samples; fails when their length does not match.
Result<Picture> make_picture(uint32_t width, uint32_t height, PixelLayout layout,
                             std::vector<uint8_t> samples);

enum class ImageFormat {
  Png,
  Jpeg,
  Gif,
  WebP,
  Bmp,
  Ico,
  Tiff,
  Pnm,  // pbm, pgm, ppm (P1..P6) and pam (P7)
  Dds,
  Tga,
  Exr,
  Hdr,
  Farbfeld,
};

const char* format_name(ImageFormat format);

// Pictures with more pixels than this are refused before decoding.
inline constexpr uint64_t kMaxPicturePixels = 100'000'000;

// What decoding one picture may hold in memory, counted from its header:
// width x height x bands x bytes a sample of the decoded picture, at the scale
// it is decoded at, plus the frame a loader keeps for itself where it cannot
// stream (interlaced PNG, GIF, WebP, pictures read through ImageMagick). The
// pixel bound alone let a 10000 x 10000 picture of 16-bit samples through:
// 600 MB decoded, from 760 KB of PNG.
// The user's own pictures (copies, copied files, copy back).
inline constexpr uint64_t kMaxDecodedBytes = 192ull << 20;
// Pictures fetched from the web (link previews and icons): fetched without
// the user asking, so held to less.
inline constexpr uint64_t kMaxWebDecodedBytes = 48ull << 20;

// Largest result of enlarging a picture (4096 x 4096).
inline constexpr uint64_t kMaxEnlargedPixels = 4096ull * 4096;

// The format whose signature starts the bytes. TGA has no signature and is
// never recognised here.
std::optional<ImageFormat> sniff_format(std::span<const uint8_t> bytes);

// The format a lower-case file extension names ("jpg", "tiff", "pgm", "ff",
// ...), or nothing.
std::optional<ImageFormat> format_from_extension(std::string_view lower_extension);

// Decodes with the loader of the format the signature names. Animated or
// multi-image files give their first frame or entry. Pictures whose decoding
// would hold more than `max_bytes` fail with "Image of WxH pixels needs N
// bytes decoded, above the limit of M bytes".
Result<Picture> decode_image(std::span<const uint8_t> bytes, uint64_t max_bytes = kMaxDecodedBytes);
// Decodes with the loader of the given format only; bytes of another format fail.
Result<Picture> decode_image_as(std::span<const uint8_t> bytes, ImageFormat format,
                                uint64_t max_bytes = kMaxDecodedBytes);

// A picture decoded straight to a smaller size, and its own size.
struct ScaledPicture {
  uint32_t width = 0;   // the picture's own width
  uint32_t height = 0;  // and height
  Picture picture;      // at the size asked for
};

// Decodes the picture (format by signature) straight to the size that
// `size_for` gives for its own width and height, with Lanczos3, never holding
// the whole picture where the format allows: a JPEG is decoded at 1/2, 1/4 or
// 1/8 of its size when that still leaves twice the wanted pixels, other
// formats stream through the resampler. `max_bytes` bounds the decoded bytes
// at the scale the loader decodes at. A wanted size larger than the picture,
// or with a side of 0, decodes at full size and resamples as resize_exact does.
Result<ScaledPicture> decode_image_scaled(
    std::span<const uint8_t> bytes,
    const std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)>& size_for,
    uint64_t max_bytes);

// Resamples to exactly width x height with Lanczos3, in the picture's own
// layout. The same size gives an unchanged copy; a width or height of 0 gives
// a picture without samples. Enlarging is limited to kMaxEnlargedPixels.
Result<Picture> resize_exact(const Picture& picture, uint32_t width, uint32_t height);

// PNG in the picture's own layout (8 or 16 bits); float layouts and empty
// pictures fail.
Result<std::vector<uint8_t>> encode_png(const Picture& picture);
// Baseline JPEG: grey for L8/La8, colour for Rgb8/Rgba8, alpha dropped with
// the colour values as stored; 16-bit and float layouts fail.
Result<std::vector<uint8_t>> encode_jpeg(const Picture& picture, int quality = 75);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::span<const uint8_t> bytes);

// Frees the picture library's per-thread buffers of the calling thread.
void release_thread_resources();

}  // namespace tandrell::images
