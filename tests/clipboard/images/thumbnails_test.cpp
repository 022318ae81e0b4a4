/*
 * Checks thumbnail sizing and encoding, and file_thumbnail's choice between a picture thumbnail
 * and an icon. Pictures come from the fixture gradient and are checked by decoding the output;
 * is_png and is_jpeg tell the output's format by sniffing its bytes. FileThumbnail installs fixed
 * file icons for each test and writes its inputs into a temporary directory.
 */
#include "clipboard/images/thumbnails.h"

#include <gtest/gtest.h>

#include <thread>

#include "clipboard/images/file_storage.h"
#include "image_fixtures.h"
#include "platform/file_icons.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

using images::PixelLayout;

bool is_png(const std::vector<uint8_t>& b) {
  return images::sniff_format(b) == images::ImageFormat::Png;
}
bool is_jpeg(const std::vector<uint8_t>& b) {
  return images::sniff_format(b) == images::ImageFormat::Jpeg;
}

// A failed decode is recorded as a test failure and yields an empty Picture, so the caller's later
// checks still run.
images::Picture decoded(const std::vector<uint8_t>& b) {
  auto p = images::decode_image(b);
  EXPECT_TRUE(p.ok()) << p.error();
  return p.ok() ? *p : images::Picture{};
}

TEST(Thumbnails, LongerSideBecomesTheSize) {
  struct Case {
    uint32_t w, h, size, out_w, out_h;
  } cases[] = {
      {1200, 800, 600, 600, 400}, {800, 1200, 600, 400, 600},  {300, 300, 600, 600, 600},
      {291, 291, 600, 599, 600},  {18, 15, 600, 600, 499},     {1000, 1, 32, 32, 0},
      {32, 32, 400, 400, 400},    {4000, 3000, 600, 600, 450},
  };
  for (const auto& c : cases) {
    // The longer side becomes size and the other scales with it: 1200 x 800 at 600 gives 600 x
    // 400, and 4000 x 3000 gives 600 x 450.
    EXPECT_EQ(thumbnail_size(c.w, c.h, c.size), std::make_pair(c.out_w, c.out_h))
        << c.w << "x" << c.h << " at " << c.size;
  }
  // The sizes are what the encoded files really have.
  for (const auto& c : {cases[0], cases[1], cases[2], cases[3], cases[4]}) {
    // Only the first five cases are encoded; the zero-height one is covered by the next test.
    auto png = make_png_thumbnail(gradient(c.w, c.h, PixelLayout::Rgba8), c.size);
    ASSERT_TRUE(png.ok()) << png.error();
    auto p = decoded(*png);
    EXPECT_EQ(p.width, c.out_w);
    EXPECT_EQ(p.height, c.out_h);
  }
}

TEST(Thumbnails, ZeroHeightFailsAsAnEncodingError) {
  auto r = make_png_thumbnail(gradient(1000, 1, PixelLayout::Rgb8), 32);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 returning 0 means the error starts with the prefix; the next check
  // requires a cause after it.
  EXPECT_EQ(r.error().rfind("Failed to encode thumbnail: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("Failed to encode thumbnail: ").size());
}

TEST(Thumbnails, AlphaIsKeptInPngAndDroppedInJpeg) {
  // Transparent pure green at the thumbnail's own size: no resampling.
  images::Picture p{20, 10, PixelLayout::Rgba8, std::vector<uint8_t>(20 * 10 * 4, 0)};
  for (size_t i = 1; i < p.samples.size(); i += 4) p.samples[i] = 255;
  auto png = decoded(*make_png_thumbnail(p, 20));
  EXPECT_EQ(png.layout, PixelLayout::Rgba8);
  EXPECT_EQ(png.samples, p.samples);
  auto jpeg_bytes = make_jpeg_thumbnail(p, 20);
  ASSERT_TRUE(jpeg_bytes.ok());
  auto jpeg = decoded(*jpeg_bytes);
  EXPECT_EQ(jpeg.layout, PixelLayout::Rgb8);
  // A low red and a high green show the JPEG kept the stored colour of the transparent pixels.
  EXPECT_LT(jpeg.samples[0], 20);
  EXPECT_GT(jpeg.samples[1], 235);
}

TEST(Thumbnails, SixteenBitPicturesGetOnlyPng) {
  auto p = gradient(40, 20, PixelLayout::Rgb16);
  auto png = make_png_thumbnail(p, 20);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(decoded(*png).layout, PixelLayout::Rgb16);
  auto jpeg = make_jpeg_thumbnail(p, 20);
  ASSERT_FALSE(jpeg.ok());
  // Only the prefix is checked, since the cause comes from the encoder.
  EXPECT_EQ(jpeg.error().rfind("Failed to encode thumbnail: ", 0), 0u);
}

TEST(Thumbnails, ThreadsGetIdenticalResults) {
  const auto png = png_of(gradient(640, 480, PixelLayout::Rgba8));
  const auto expected = *make_png_thumbnail(*images::decode_image(png), 600);
  // Each thread writes only its own slot, so the counters need no lock; each slot must reach 8
  // matches.
  std::vector<int> same(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        auto picture = images::decode_image(png);
        if (!picture) continue;
        auto thumb = make_png_thumbnail(*picture, 600);
        same[t] += thumb.ok() && *thumb == expected;
      }
      // Called once on each thread before it ends.
      images::release_thread_resources();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(same, std::vector<int>(6, 8));
}

class FileThumbnail : public ::testing::Test {
 protected:
  // Every test starts with fixed icons, and the destructor removes them so none remain for other
  // suites.
  FileThumbnail() { platform::set_file_icons(platform::make_fixed_file_icons()); }
  ~FileThumbnail() override { platform::set_file_icons(nullptr); }
  std::filesystem::path put(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto path = dir.path() / name;
    write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  TempDir dir;
};

TEST_F(FileThumbnail, PictureFilesGiveJpegAtEverySize) {
  auto png = png_of(gradient(300, 200, PixelLayout::Rgba8));
  // Picture extensions are accepted in either case, and both sizes give a JPEG whose width equals
  // size for the 300 x 200 source.
  for (const char* name : {"Holiday.PNG", "a.png"}) {
    for (uint32_t size : {32u, 400u}) {
      auto t = file_thumbnail(put(name, png), size);
      ASSERT_TRUE(t.has_value()) << name;
      EXPECT_TRUE(is_jpeg(*t));
      EXPECT_EQ(decoded(*t).width, size);
    }
  }
}

TEST_F(FileThumbnail, LargeJpegFilesKeepTheFullPicturesProportions) {
  // Decoded at a reduced scale, yet sized from the full picture's sides.
  auto jpeg = jpeg_of(gradient(3001, 2001, PixelLayout::Rgb8));
  const auto path = put("big.jpg", jpeg);
  for (uint32_t size : {32u, 200u, 400u, 600u}) {
    auto t = file_thumbnail(path, size);
    ASSERT_TRUE(t.has_value());
    auto p = decoded(*t);
    // Expected sides come from the full 3001 x 2001, which the thumbnail must match at every size.
    const auto [w, h] = thumbnail_size(3001, 2001, size);
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
  }
  // A small JPEG grows to the size like any other picture.
  auto small = file_thumbnail(put("small.jpg", jpeg_of(gradient(50, 40, PixelLayout::Rgb8))), 400);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(decoded(*small).width, 400u);
  // 50 x 40 at 400 scales to 400 x 320.
  EXPECT_EQ(decoded(*small).height, 320u);
}

TEST_F(FileThumbnail, OtherFilesAndFoldersGiveTheirIconAsPng) {
  // Picture content under a name that is no picture extension: the icon road.
  auto jpeg = jpeg_of(gradient(50, 50, PixelLayout::Rgb8));
  std::vector<std::filesystem::path> paths;
  // The extension alone picks the icon road: the JPEG content is ignored for these names, for a
  // file with no extension and for a folder.
  for (const char* ext : {"jfif", "avif", "heic", "svg", "qoi", "txt"}) {
    paths.push_back(put(std::string("file.") + ext, jpeg));
  }
  paths.push_back(put("noext", jpeg));
  paths.push_back(dir.path());
  for (const auto& path : paths) {
    auto t = file_thumbnail(path, 400);
    ASSERT_TRUE(t.has_value()) << path;
    EXPECT_TRUE(is_png(*t));
    auto icon = decoded(*t);
    EXPECT_EQ(icon.width, 400u);
    EXPECT_EQ(icon.height, 400u);
  }
}

TEST_F(FileThumbnail, FailuresGiveNothing) {
  auto jpeg = jpeg_of(gradient(50, 50, PixelLayout::Rgb8));
  auto deep = png_of(gradient(50, 50, PixelLayout::Rgba16));
  // Content that fails to decode under a picture extension gives nothing, not an icon, as does a
  // 16-bit RGBA PNG.
  EXPECT_FALSE(file_thumbnail(put("x.png", jpeg), 400).has_value());  // no icon either
  EXPECT_FALSE(file_thumbnail(put("deep.png", deep), 400).has_value());
  EXPECT_FALSE(file_thumbnail(put("empty.gif", {}), 400).has_value());
  EXPECT_FALSE(file_thumbnail(dir.path() / "missing.txt", 400).has_value());
  EXPECT_FALSE(file_thumbnail(dir.path() / "missing.png", 400).has_value());
  // With no icon source set, non-picture files give nothing either.
  platform::set_file_icons(nullptr);
  EXPECT_FALSE(file_thumbnail(put("doc.txt", jpeg), 400).has_value());
}

}  // namespace
}  // namespace tandrell::testing
