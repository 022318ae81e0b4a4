/*
 * Checks the image codec on inputs built in memory from the fixture gradient. The areas covered
 * are format sniffing and per-format decoding, layout round trips through PNG, refusals and their
 * error text, and the decoded-bytes bound. It also covers decoding at a reduced size, exact
 * resizing, what the JPEG and PNG encoders accept, base64 and mapping extensions to formats. Most
 * checks read pixel (3, 2), whose values follow from the gradient's formula of red x*7 and green
 * y*11.
 */
#include "clipboard/images/image_codec.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstring>

#include "image_fixtures.h"

namespace tandrell::testing {
namespace {

using images::ImageFormat;
using images::Picture;
using images::PixelLayout;

std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// The sample of channel c at (x, y) of an 8-bit picture.
int at(const Picture& p, uint32_t x, uint32_t y, int c) {
  // Samples are row-major with channels interleaved, so the index is (row * width + column) *
  // channels + channel; it reads one byte per sample and fits only one-byte layouts.
  return p.samples[(size_t(y) * p.width + x) * images::layout_channels(p.layout) + c];
}

// make builds the fixture bytes; lossless says whether exact sample values may be checked after
// decoding.
struct FormatCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  ImageFormat format;
  bool lossless;
};

// Built once on first call and shared by every case; 5 x 4 keeps the fixtures tiny while leaving
// pixel (3, 2) inside.
const Picture& rgba() {
  static const Picture p = gradient(5, 4, PixelLayout::Rgba8);
  return p;
}
const Picture& rgb() {
  static const Picture p = gradient(5, 4, PixelLayout::Rgb8);
  return p;
}

// Each row pairs a fixture maker with the format it must decode as; rows marked false skip the
// pixel-value check, and "ppm" and "pam" both decode as Pnm.
const FormatCase kFormats[] = {
    {"png", [] { return png_of(rgba()); }, ImageFormat::Png, true},
    {"jpeg", [] { return jpeg_of(rgb()); }, ImageFormat::Jpeg, false},
    {"gif", [] { return saved_as(rgb(), "gif"); }, ImageFormat::Gif, false},
    {"webp", [] { return saved_as(rgba(), "webp"); }, ImageFormat::WebP, true},
    {"tiff", [] { return saved_as(rgba(), "tif"); }, ImageFormat::Tiff, true},
    {"bmp", [] { return saved_as(rgb(), "bmp"); }, ImageFormat::Bmp, true},
    {"ico", [] { return saved_as(rgba(), "ico"); }, ImageFormat::Ico, true},
    {"ppm", [] { return ppm_of(rgb()); }, ImageFormat::Pnm, true},
    {"pam", [] { return pam_of(rgba()); }, ImageFormat::Pnm, true},
    {"farbfeld", [] { return farbfeld_of(rgba()); }, ImageFormat::Farbfeld, true},
    {"tga", [] { return tga_of(rgba(), false); }, ImageFormat::Tga, true},
    {"tga-rle", [] { return tga_of(rgba(), true); }, ImageFormat::Tga, true},
    {"hdr", [] { return saved_as(rgb(), "hdr"); }, ImageFormat::Hdr, false},
    {"dds", [] { return saved_as(rgba(), "dds"); }, ImageFormat::Dds, false},
    {"exr", [] { return saved_as(rgba(), "exr"); }, ImageFormat::Exr, false},
};

TEST(ImageCodec, EveryListedFormatDecodesWithItsOwnLoader) {
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    auto data = c.make();
    // An empty result means saved_as found no saver for that format; it is recorded as a failure,
    // but the other formats still run.
    if (data.empty()) {
      ADD_FAILURE() << "could not make a " << c.name << " fixture";
      continue;
    }
    // TGA has no signature to sniff, so it is only decoded by name here.
    if (c.format != ImageFormat::Tga) {
      EXPECT_EQ(images::sniff_format(data), c.format);
    }
    auto p = images::decode_image_as(data, c.format);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->width, 5u);
    EXPECT_EQ(p->height, 4u);
    EXPECT_EQ(p->samples.size(), p->expected_size());
    // at() reads single bytes, so the pixel check also skips lossless formats whose decoder
    // returns wider samples.
    if (c.lossless && images::layout_sample_bytes(p->layout) == 1) {
      // Pixel (3, 2) of the gradient: red 21, green 22.
      EXPECT_EQ(at(*p, 3, 2, 0), 21);
      EXPECT_EQ(at(*p, 3, 2, 1), 22);
    }
    // Decoding without a named format must reach the same loader through sniffing.
    if (c.format != ImageFormat::Tga) {
      auto sniffed = images::decode_image(data);
      EXPECT_TRUE(sniffed.ok()) << sniffed.error();
    }
  }
}

// Every layout that PNG can hold must come back in the same layout with byte-identical samples,
// 16-bit ones included.
TEST(ImageCodec, LayoutsFollowTheFile) {
  struct Case {
    PixelLayout in;
    PixelLayout decoded;
  } cases[] = {
      {PixelLayout::L8, PixelLayout::L8},     {PixelLayout::La8, PixelLayout::La8},
      {PixelLayout::Rgb8, PixelLayout::Rgb8}, {PixelLayout::Rgba8, PixelLayout::Rgba8},
      {PixelLayout::L16, PixelLayout::L16},   {PixelLayout::Rgba16, PixelLayout::Rgba16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(images::layout_name(c.in));
    auto original = gradient(6, 3, c.in);
    auto p = images::decode_image(png_of(original));
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->layout, c.decoded);
    EXPECT_EQ(p->samples, original.samples);  // PNG is lossless at 8 and 16 bits
  }
}

// Each case must fail with a non-empty error that contains message_part; an empty message_part
// only requires failure.
TEST(ImageCodec, RefusesWhatItShouldNotDecode) {
  auto png = png_of(rgba());
  auto jpeg = jpeg_of(rgb());
  auto big_png = png_of(gradient(300, 200, PixelLayout::Rgb8));
  // Halving the byte vector cuts a 300 x 200 PNG inside its compressed pixel data, past a valid
  // header.
  big_png.resize(big_png.size() / 2);
  std::vector<uint8_t> truncated_jpeg(jpeg.begin(), jpeg.begin() + long(jpeg.size()) / 2);
  // A header claiming 20000 x 20000, that is 400 million pixels, has to be refused from the header
  // alone.
  auto huge = png_claiming(20000, 20000);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::optional<ImageFormat> as;
    const char* message_part;
  } cases[] = {
      {"empty", {}, std::nullopt, ""},
      {"svg", bytes("<svg xmlns='http://www.w3.org/2000/svg'/>"), std::nullopt, ""},
      {"html page", bytes("<!doctype html><title>404</title>"), std::nullopt, ""},
      {"jpeg named png", jpeg, ImageFormat::Png, "not a PNG"},
      {"png named bmp", png, ImageFormat::Bmp, "not a BMP"},
      {"truncated png data", big_png, std::nullopt, ""},
      {"truncated jpeg", truncated_jpeg, std::nullopt, ""},
      {"above the pixel bound", huge, std::nullopt, "exceeds the limit"},
      {"farbfeld cut short",
       [] {
         auto f = farbfeld_of(rgba());
         f.pop_back();
         return f;
       }(),
       ImageFormat::Farbfeld, "truncated"},
      {"tga cut short",
       [] {
         auto t = tga_of(rgba(), true);
         t.pop_back();
         return t;
       }(),
       ImageFormat::Tga, "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A named format forces that loader, which is how the mislabelled cases reach "not a PNG" or
    // "not a BMP"; otherwise the format is sniffed.
    auto r = c.as ? images::decode_image_as(c.data, *c.as) : images::decode_image(c.data);
    if (r.ok()) {
      ADD_FAILURE() << "decoded";
      continue;
    }
    EXPECT_FALSE(r.error().empty());
    // find("") returns 0, so cases with an empty part accept any error text.
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
  }
}

// The bound counts what decoding holds, not pixels: bands, sample depth and
// the frame a loader keeps for itself.
TEST(ImageCodec, DecodedBytesBoundCountsBandsDepthAndLoaderFrames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint64_t need;  // bytes decoding holds
  };
  // Worked from 100 x 100 = 10,000 pixels: 3 bytes each for rgb8 gives 30,000, 6 for rgb16 gives
  // 60,000, and 8 for rgba16 or 16-bit farbfeld gives 80,000.
  const Case cases[] = {
      {"png rgb8", png_of(gradient(100, 100, PixelLayout::Rgb8)), 30'000},
      {"png rgb16", png_of(gradient(100, 100, PixelLayout::Rgb16)), 60'000},
      {"png rgba16", png_of(gradient(100, 100, PixelLayout::Rgba16)), 80'000},
      // The decoder builds its own RGBA frame first.
      {"gif", saved_as(gradient(100, 100, PixelLayout::Rgb8), "gif"), 30'000 + 40'000},
      {"farbfeld", farbfeld_of(gradient(100, 100, PixelLayout::Rgba8)), 80'000},
      {"tga", tga_of(gradient(100, 100, PixelLayout::Rgba8), true), 40'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TGA has no signature.
    const ImageFormat format = images::sniff_format(c.data).value_or(ImageFormat::Tga);
    // A bound equal to the need must pass and one byte less must fail, so the comparison is
    // inclusive, and the error text must match exactly.
    auto decoded = images::decode_image_as(c.data, format, c.need);
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    auto refused = images::decode_image_as(c.data, format, c.need - 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Image of 100x100 pixels needs " + std::to_string(c.need) +
                                   " bytes decoded, above the limit of " +
                                   std::to_string(c.need - 1) + " bytes");
  }
  // The web bound must stay stricter than the general one.
  EXPECT_LT(images::kMaxWebDecodedBytes, images::kMaxDecodedBytes);
}

TEST(ImageCodec, ScaledDecodeShrinksWhileDecodingWhereTheFormatAllows) {
  const Picture big = gradient(1600, 1200, PixelLayout::Rgb8);
  // Asks for each side divided by 16: 1600 x 1200 becomes 100 x 75.
  auto quarter = [](uint32_t w, uint32_t h) { return std::pair{w / 16, h / 16}; };
  // A JPEG is decoded at 1/8 (200 x 150, 90,000 bytes) and never whole
  // (5.76 MB): a bound of 100,000 bytes is enough.
  auto jpeg = images::decode_image_scaled(jpeg_of(big), quarter, 100'000);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  // width and height report the source's full size, while picture holds the shrunken result.
  EXPECT_EQ(jpeg->width, 1600u);
  EXPECT_EQ(jpeg->height, 1200u);
  EXPECT_EQ(jpeg->picture.width, 100u);
  EXPECT_EQ(jpeg->picture.height, 75u);
  EXPECT_EQ(jpeg->picture.layout, PixelLayout::Rgb8);
  // PNG has no reduced decode: the same bound refuses it, a fitting one
  // gives the same size as decoding whole and resizing.
  EXPECT_FALSE(images::decode_image_scaled(png_of(big), quarter, 100'000).ok());
  // With a bound large enough to decode whole, the result must match resize_exact of the full
  // picture sample for sample.
  auto png = images::decode_image_scaled(png_of(big), quarter, images::kMaxDecodedBytes);
  ASSERT_TRUE(png.ok()) << png.error();
  auto whole = images::resize_exact(big, 100, 75);
  EXPECT_EQ(png->picture.samples, whole->samples);
  // A wanted size above the picture's enlarges it, as resize_exact does.
  auto grown = images::decode_image_scaled(
      png_of(gradient(30, 20, PixelLayout::Rgb8)),
      [](uint32_t w, uint32_t h) {
        // 30 x 20 doubled asks for 60 x 40.
        return std::pair{w * 2, h * 2};
      },
      images::kMaxDecodedBytes);
  ASSERT_TRUE(grown.ok()) << grown.error();
  EXPECT_EQ(grown->picture.width, 60u);
}

TEST(ImageCodec, LoadersNotCalledByNameStayBlocked) {
  // Decoding a PNG first makes sure the picture library is initialised before its SVG loader is
  // probed directly.
  ASSERT_TRUE(images::decode_image(png_of(rgba())).ok());  // starts the library
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  // A buffer load with no format name must not find an SVG loader, so the result has to be null.
  VipsImage* img = vips_image_new_from_buffer(svg.data(), svg.size(), "", nullptr);
  EXPECT_EQ(img, nullptr);
  // Releases the image if the loader did run, and clears the library's error buffer so it does not
  // reach later tests.
  if (img != nullptr) g_object_unref(img);
  vips_error_clear();
}

TEST(ImageCodec, ResizeHitsTheExactSize) {
  auto src = gradient(291, 173, PixelLayout::Rgba8);
  // The sizes cover enlarging, shrinking to 1 x 1, a strip two rows high, and losing a single row.
  for (auto [w, h] : {std::pair{600u, 499u}, {599u, 600u}, {1u, 1u}, {37u, 2u}, {291u, 172u}}) {
    auto r = images::resize_exact(src, w, h);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->width, w);
    EXPECT_EQ(r->height, h);
    EXPECT_EQ(r->layout, PixelLayout::Rgba8);
    EXPECT_EQ(r->samples.size(), r->expected_size());
  }
  // Asking for the source's own size must give its samples unchanged.
  auto same = images::resize_exact(src, 291, 173);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->samples, src.samples);
  // A zero height succeeds with no samples, and PNG encoding refuses that empty picture.
  auto flat = images::resize_exact(src, 32, 0);
  ASSERT_TRUE(flat.ok());
  EXPECT_TRUE(flat->samples.empty());
  EXPECT_FALSE(images::encode_png(*flat).ok());
}

TEST(ImageCodec, ResizeKeepsFlatColoursFlat) {
  // Both roads (shrinking and enlarging) keep a single colour exactly.
  for (auto layout : {PixelLayout::Rgba8, PixelLayout::La16}) {
    Picture flat{30, 20, layout, {}};
    flat.samples.resize(flat.expected_size());
    // Bytes alternate 0x40 and 0x41; since each pixel has an even byte count, every channel holds
    // one constant value.
    for (size_t i = 0; i < flat.samples.size(); ++i) flat.samples[i] = uint8_t(0x40 + i % 2);
    for (auto [w, h] : {std::pair{90u, 60u}, {7u, 5u}, {30u, 60u}}) {
      auto r = images::resize_exact(flat, w, h);
      ASSERT_TRUE(r.ok()) << r.error();
      for (size_t i = 0; i < r->samples.size(); ++i) {
        // Output byte i must keep the same alternation, which holds only if no channel's value
        // changed.
        ASSERT_EQ(r->samples[i], uint8_t(0x40 + i % 2)) << images::layout_name(layout) << " " << w;
      }
    }
  }
  // An enlargement to 5000 x 5000, or 25 million RGB pixels, must be refused.
  auto huge = images::resize_exact(gradient(10, 10, PixelLayout::Rgb8), 5000, 5000);
  EXPECT_FALSE(huge.ok());
}

TEST(ImageCodec, ResizeKeepsDeepLayouts) {
  for (auto layout :
       {PixelLayout::L16, PixelLayout::La16, PixelLayout::Rgb16, PixelLayout::Rgba32F}) {
    SCOPED_TRACE(images::layout_name(layout));
    // Halving 40 x 30 to 20 x 15 must keep 16-bit and float layouts, not narrow them.
    auto r = images::resize_exact(gradient(40, 30, layout), 20, 15);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->layout, layout);
  }
}

TEST(ImageCodec, JpegIsBaselineAndDropsAlphaAsStored) {
  // Fully transparent pure red: the JPEG shows red, not a background.
  Picture p{16, 16, PixelLayout::Rgba8, std::vector<uint8_t>(16 * 16 * 4, 0)};
  for (size_t i = 0; i < p.samples.size(); i += 4) p.samples[i] = 255;
  auto jpeg = images::encode_jpeg(p);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  std::string_view s(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  EXPECT_NE(s.find("\xff\xc0"), std::string_view::npos);  // baseline frame
  EXPECT_EQ(s.find("\xff\xc2"), std::string_view::npos);  // no progressive frame
  auto back = images::decode_image(*jpeg);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->layout, PixelLayout::Rgb8);
  // A high red and a near-zero green at the centre show the alpha was dropped rather than blended
  // over a background.
  EXPECT_GT(at(*back, 8, 8, 0), 240);
  EXPECT_LT(at(*back, 8, 8, 1), 15);

  // Grey with alpha encodes as a one-band JPEG that decodes to L8.
  auto grey = images::encode_jpeg(gradient(8, 8, PixelLayout::La8));
  ASSERT_TRUE(grey.ok());
  EXPECT_EQ(images::decode_image(*grey)->layout, PixelLayout::L8);

  // JPEG refuses 16-bit and float layouts; PNG refuses float.
  for (auto layout : {PixelLayout::L16, PixelLayout::Rgba16, PixelLayout::Rgb32F}) {
    auto r = images::encode_jpeg(gradient(8, 8, layout));
    EXPECT_FALSE(r.ok()) << images::layout_name(layout);
  }
  EXPECT_FALSE(images::encode_png(gradient(8, 8, PixelLayout::Rgba32F)).ok());
}

TEST(ImageCodec, Base64) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    auto b = bytes(c.in);
    EXPECT_EQ(images::base64_encode(b), c.out) << c.in;
  }
}

TEST(ImageCodec, ExtensionsNameTheirFormats) {
  EXPECT_EQ(images::format_from_extension("jpeg"), ImageFormat::Jpeg);
  EXPECT_EQ(images::format_from_extension("pgm"), ImageFormat::Pnm);
  EXPECT_EQ(images::format_from_extension("ff"), ImageFormat::Farbfeld);
  // Matching is exact: an upper-case extension, an empty one and formats with no loader here give
  // no format.
  for (const char* ext : {"jfif", "avif", "heic", "svg", "qoi", "PNG", ""}) {
    EXPECT_FALSE(images::format_from_extension(ext).has_value()) << ext;
  }
}

}  // namespace
}  // namespace tandrell::testing
