// Pictures that decode to hundreds of megabytes from a few hundred kilobytes
// on disk: each road must refuse them from their header, or shrink them while
// decoding, so a copy or a link preview never holds the whole picture.
// Memory is measured in a forked child per case; this binary starts the
// picture library only inside its children.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <string>

#include "clipboard/capture/change_handler.h"
#include "clipboard/capture/clipboard_monitor.h"
#include "clipboard/og/og_fetcher.h"
#include "database/database.h"
#include "platform/file_icons.h"
#include "platform/headless/headless_clipboard.h"
#include "platform/headless/headless_platform.h"
#include "support/peak_memory.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// A flat side x side RGB picture, small on disk whatever its decoded size.
std::string flat_picture(int side, bool sixteen_bits, bool jpeg) {
  VIPS_INIT("test_picture_peak");
  VipsImage *black = nullptr, *level = nullptr, *cast = nullptr;
  double a = 1, b = sixteen_bits ? 30000 : 120;
  vips_black(&black, side, side, "bands", 3, nullptr);
  vips_linear(black, &level, &a, &b, 1, nullptr);
  vips_cast(level, &cast, sixteen_bits ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  if (jpeg) {
    vips_jpegsave_buffer(cast, &buf, &len, "Q", 90, nullptr);
  } else {
    vips_pngsave_buffer(cast, &buf, &len, "compression", 9, "bitdepth", sixteen_bits ? 16 : 8,
                        nullptr);
  }
  std::string out(static_cast<char*>(buf), len);
  g_free(buf);
  for (VipsImage* i : {cast, level, black}) g_object_unref(i);
  return out;
}

class PicturePeak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Made in a child: this process must not start the library's threads
    // before it forks the measured children.
    const pid_t pid = fork();
    if (pid == 0) {
      write_file(dir_->path() / "png16", flat_picture(10000, true, false));
      write_file(dir_->path() / "png8", flat_picture(9000, false, false));
      write_file(dir_->path() / "jpeg8", flat_picture(9000, false, true));
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string picture(const char* name) { return read_file(dir_->path() / name); }
  static inline TempDir* dir_ = nullptr;
};

// The change handler stores the refused picture as its failure path does:
// the PNG bytes unchanged, without a thumbnail.
TEST_F(PicturePeak, CopyOfA16BitBombIsStoredRawWithoutDecoding) {
  const std::string png = picture("png16");
  ASSERT_GT(png.size(), 100'000u);
  ASSERT_LT(png.size(), 2 * kMiB);
  auto rise = child_peak_bytes([&] {
    ScopedKnownFolders folders;
    auto db = init_database();
    auto board = std::make_shared<platform::headless::HeadlessClipboard>();
    platform::set_system_clipboard(board);
    platform::set_file_icons(platform::make_fixed_file_icons());
    auto monitor =
        new_clipboard_monitor(std::make_shared<platform::headless::HeadlessPlatform>(), *db);
    board->set_contents({{"image/png", std::vector<std::uint8_t>(png.begin(), png.end())}});
    handle_clipboard_change(*monitor, {platform::ClipboardOrigin::Foreign});
    auto items = (*db)->get_pending_sync_items();
    return items && items->size() == 1 && items->front().image_path &&
           !items->front().thumbnail_base64 && read_file(*items->front().image_path) == png;
  });
  ASSERT_TRUE(rise) << "the copy was not stored raw";
  // Decoded whole it took over a gigabyte.
  EXPECT_LT(*rise, 64 * kMiB);
}

TEST_F(PicturePeak, LinkPreviewRefusesBombsAndShrinksJpegWhileDecoding) {
  struct Case {
    const char* name;
    bool preview;
    std::uint64_t bound;
  };
  for (const Case c : {Case{"png16", false, 64 * kMiB}, Case{"png8", false, 64 * kMiB},
                       Case{"jpeg8", true, 96 * kMiB}}) {
    SCOPED_TRACE(c.name);
    const std::string bytes = picture(c.name);
    auto rise = child_peak_bytes([&] {
      auto thumb = og::thumbnail_of_downloaded_image(
          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      return thumb.has_value() == c.preview;
    });
    ASSERT_TRUE(rise) << (c.preview ? "no preview" : "a preview of a refused picture");
    // Decoded whole each took 300 MB to 1.3 GB.
    EXPECT_LT(*rise, c.bound);
  }
}

}  // namespace
}  // namespace tandrell::testing
