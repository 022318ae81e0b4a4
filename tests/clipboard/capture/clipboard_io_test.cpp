/*
 * Drives the clipboard capture layer against the fixture's scripted board, which records every
 * target read and every write. The reader tests pin which kind of content wins when several
 * targets are offered: a file list beats its own text, text beats a picture, and nonempty RTF
 * beats plain text. The writer tests check that each kind publishes all its targets in one write
 * and what a failure leaves behind. Plain tests cover file-list parsing and program-name mapping,
 * and a last test covers icon scaling. Several checks match the layer's stderr debug lines
 * verbatim, so those strings are part of the tested behaviour.
 */
#include <gtest/gtest.h>

#include "capture_fixture.h"
#include "clipboard/capture/clipboard_io.h"
#include "clipboard/images/image_codec.h"
#include "clipboard/capture/source_app.h"
#include "clipboard/images/image_fixtures.h"

namespace tandrell::testing {
namespace {

namespace fs = std::filesystem;
namespace cc = clipboard_content;

// Builds the vector from the string's own length, so embedded NULs and high bytes such as 0xFF
// pass through unchanged.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

class ClipboardIoTest : public CaptureTest {};

// --- reader ------------------------------------------------------------------

TEST_F(ClipboardIoTest, TextWinsOverPictureAndThePictureIsNotRead) {
  board->set_text("caption");
  // The picture target holds only 'x' bytes of a real PNG's size, so text must win without the
  // board ever recording a read of image/png.
  board->add_target("image/png",
                    std::string(png_of(gradient(4, 4, images::PixelLayout::Rgb8)).size(), 'x'));
  auto content = read_clipboard_content();
  ASSERT_TRUE(std::holds_alternative<cc::Text>(content));
  EXPECT_EQ(std::get<cc::Text>(content).text, "caption");
  for (const auto& r : board->reads()) EXPECT_NE(r, "image/png");
}

TEST_F(ClipboardIoTest, FileListComesBeforeTheSameListAsText) {
  board->set_text("/home/u/a b.txt");
  // The list has a comment line and a %20 escape; once decoded it names the same path as the text,
  // yet Files is still expected.
  board->add_target("text/uri-list", "# comment\r\nfile:///home/u/a%20b.txt\r\n");
  auto content = read_clipboard_content();
  ASSERT_TRUE(std::holds_alternative<cc::Files>(content));
  EXPECT_EQ(std::get<cc::Files>(content).paths, std::vector<fs::path>{"/home/u/a b.txt"});

  // A browser's link list holds no files: the text is taken.
  board->set_text("https://example.org");
  // A uri-list with no file URI parses to no paths, so the reader falls back to the text target.
  board->add_target("text/uri-list", "https://example.org\r\n");
  EXPECT_TRUE(std::holds_alternative<cc::Text>(read_clipboard_content()));
}

TEST_F(ClipboardIoTest, PicturesFromPngOrBmp) {
  const auto png = png_of(gradient(30, 20, images::PixelLayout::Rgba8));
  board->set_contents({{"image/png", png}});
  auto content = read_clipboard_content();
  ASSERT_TRUE(std::holds_alternative<cc::Image>(content));
  const auto& image = std::get<cc::Image>(content).image;
  // The PNG bytes come back unchanged, with width and height taken from them.
  EXPECT_EQ(image.png_data, png);
  EXPECT_EQ(image.width, 30u);
  EXPECT_EQ(image.height, 20u);

  const auto bmp = saved_as(gradient(7, 5, images::PixelLayout::Rgb8), "bmp");
  // When saved_as yields no bytes the BMP leg is skipped; otherwise the BMP must reach the caller
  // converted to PNG.
  if (!bmp.empty()) {
    board->set_contents({{"image/bmp", bmp}});
    content = read_clipboard_content();
    ASSERT_TRUE(std::holds_alternative<cc::Image>(content));
    const auto& re = std::get<cc::Image>(content).image;
    EXPECT_EQ(re.width, 7u);
    EXPECT_EQ(re.height, 5u);
    EXPECT_TRUE(images::decode_image_as(re.png_data, images::ImageFormat::Png).ok());
  }

  // Bytes that are no picture give nothing.
  board->set_contents({{"image/png", bytes_of("not a png at all, really not")}});
  // Undecodable picture bytes give Empty rather than an error.
  EXPECT_TRUE(std::holds_alternative<cc::Empty>(read_clipboard_content()));
}

TEST_F(ClipboardIoTest, EmptyRtfFallsBackToText) {
  board->set_text("plain");
  board->add_target("text/rtf", "");
  ::testing::internal::CaptureStderr();
  auto content = read_clipboard_content();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[DEBUG read_rtf]   Got empty RTF data"),
            std::string::npos);
  ASSERT_TRUE(std::holds_alternative<cc::Text>(content));
}

TEST_F(ClipboardIoTest, RichTextCountsCharactersNotBytes) {
  // Three two-byte UTF-8 letters are 6 bytes but must be logged as 3 chars, while "{\rtf1 x}" is
  // counted as 9 bytes.
  board->set_text("\u00e4\u00f6\u00fc");
  board->add_target("text/rtf", "{\\rtf1 x}");
  ::testing::internal::CaptureStderr();
  auto content = read_clipboard_content();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "[DEBUG read_rtf]   Success: 3 chars plain text, 9 bytes RTF"),
            std::string::npos);
  ASSERT_TRUE(std::holds_alternative<cc::RichText>(content));
}

// With only an unknown target, an RTF read is still attempted before the result settles on Empty.
TEST_F(ClipboardIoTest, UnknownFormatsStillTryRichTextThenGiveEmpty) {
  board->set_contents({{"application/x-whatever", bytes_of("x")}});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(std::holds_alternative<cc::Empty>(read_clipboard_content()));
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("[DEBUG read_rtf] Attempting to read RTF..."),
      std::string::npos);
}

TEST_F(ClipboardIoTest, UnresponsiveOwnerGivesNothing) {
  board->set_text("never delivered");
  board->set_unresponsive(true);
  EXPECT_TRUE(std::holds_alternative<cc::Empty>(read_clipboard_content()));
  EXPECT_EQ(read_clipboard_text(), std::nullopt);
  // One TARGETS query per read call and no data request afterwards: an owner that misses its
  // deadline ends the read.
  EXPECT_EQ(board->reads(), std::vector<std::string>({"TARGETS", "TARGETS"}))
      << "no data request once the owner missed its deadline";
}

TEST_F(ClipboardIoTest, TextIsCutAtNulAndMadeValid) {
  board->set_contents({{"UTF8_STRING", bytes_of(std::string("ab\xFF\0cd", 5))}});
  EXPECT_EQ(read_clipboard_text(), "ab\uFFFD");
  // Empty text reads as nullopt, not as an empty string.
  board->set_text("");
  EXPECT_EQ(read_clipboard_text(), std::nullopt);
}

// --- writers -------------------------------------------------------------------

TEST_F(ClipboardIoTest, RichTextWriteOffersBothFormsInOneWrite) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(set_clipboard_rich_text("\u00e4b", "{\\rtf1 x}").ok());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[set_clipboard_rich_text] Setting RTF (9 bytes) and plain text (2 chars)"),
            std::string::npos);
  EXPECT_NE(err.find("[set_clipboard_rich_text] Successfully set both formats"), std::string::npos);
  EXPECT_EQ(board->write_count(), 1);
  EXPECT_EQ(board->target_text("UTF8_STRING"), "\u00e4b");
  EXPECT_EQ(board->target_text("text/rtf"), "{\\rtf1 x}");

  // Rich data captured as HTML goes back as HTML.
  ASSERT_TRUE(set_clipboard_rich_text("Hi", "<p>Hi</p>").ok());
  EXPECT_EQ(board->target_text("text/html"), "<p>Hi</p>");
  // The text/rtf target from the first write is gone, so each write replaces all earlier targets.
  EXPECT_EQ(board->target_text("text/rtf"), std::nullopt);
}

TEST_F(ClipboardIoTest, FileListWriteOffersUrisAndPaths) {
  ASSERT_TRUE(set_clipboard_files({"/tmp/a b.txt", "/tmp/\u00e9"}).ok());
  // Paths are percent-encoded byte by byte (space to %20, é's UTF-8 bytes to %C3%A9); uri-list
  // lines end in CRLF, the last one included.
  EXPECT_EQ(board->target_text("text/uri-list"), "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%A9\r\n");
  // The GNOME list starts with "copy" and joins lines with LF, with no trailing newline, while
  // UTF8_STRING carries the raw paths.
  EXPECT_EQ(board->target_text("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%A9");
  EXPECT_EQ(board->target_text("UTF8_STRING"), "/tmp/a b.txt\n/tmp/\u00e9");
  // What we write reads back as the same list.
  auto content = read_clipboard_content();
  ASSERT_TRUE(std::holds_alternative<cc::Files>(content));
  EXPECT_EQ(std::get<cc::Files>(content).paths,
            (std::vector<fs::path>{"/tmp/a b.txt", "/tmp/\u00e9"}));
}

TEST_F(ClipboardIoTest, ImageWriteOffersPng) {
  const fs::path file = folders.root() / "pic.png";
  // The source is 16-bit RGB but the offered PNG decodes as Rgba8, so the writer re-encodes
  // instead of passing the file bytes through.
  const auto png = png_of(gradient(9, 4, images::PixelLayout::Rgb16));
  write_file(file, std::string(png.begin(), png.end()));
  ASSERT_TRUE(set_clipboard_image(file).ok());
  auto offered = board->contents().at("image/png");
  auto picture = images::decode_image(offered);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->layout, images::PixelLayout::Rgba8);
  EXPECT_EQ(picture->width, 9u);

  auto missing = set_clipboard_image(folders.root() / "none.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Failed to open image: ")) << missing.error();
}

TEST_F(ClipboardIoTest, FailedWriteLowersTheSkipFlag) {
  // A failed write must leave skip_next_change false; the error text names the step that failed,
  // opening for file lists and plain text for rich text.
  skip_next_change.store(true);
  board->fail_next_write("owner refused");
  auto st = set_clipboard_files({"/tmp/x"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to open clipboard: owner refused");
  EXPECT_FALSE(skip_next_change.load());

  skip_next_change.store(true);
  board->fail_next_write("gone");
  EXPECT_EQ(set_clipboard_rich_text("a", "b").error(), "Failed to set plain text: gone");
  EXPECT_FALSE(skip_next_change.load());
}

// --- formats ---------------------------------------------------------------------

TEST(ClipboardFormats, FileListsTakeLocalFileUrisOnly) {
  // GNOME lists drop their copy or cut line; %25 decodes to %; localhost is accepted but other
  // hosts and http are dropped; a single-slash URI is accepted; malformed escapes stay literal;
  // %00 and relative URIs are rejected; a trailing NUL ends the data.
  struct Case {
    const char* target;
    std::string bytes;
    std::vector<fs::path> paths;
  } cases[] = {
      {"x-special/gnome-copied-files", "copy\nfile:///a/b\nfile:///c", {"/a/b", "/c"}},
      {"x-special/gnome-copied-files", "cut\nfile:///x%25y", {"/x%y"}},
      {"text/uri-list", "#c\r\nfile://localhost/a\r\nfile://other/b\r\nhttp://h/c\r\n", {"/a"}},
      {"text/uri-list", "file:/single/slash\n", {"/single/slash"}},
      {"text/uri-list", "file:///bad%zz%4\n", {"/bad%zz%4"}},
      {"text/uri-list", "file:///nul%00x\nfile:relative\n", {}},
      {"text/uri-list", std::string("file:///t\0", 10), {"/t"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_file_list(c.target, c.bytes), c.paths) << c.bytes;
  }
  // The non-UTF-8 byte 0xE9 is escaped as %E9, and parsing the URI gives back the same raw path.
  const fs::path odd(std::string("/d/caf\xE9 x"));
  EXPECT_EQ(file_uri(odd), "file:///d/caf%E9%20x");
  EXPECT_EQ(parse_file_list("text/uri-list", file_uri(odd)), std::vector<fs::path>{odd});
}

// --- source application ------------------------------------------------------------

TEST(SourceAppNames, FriendlyNamesAndCapitalisedStems) {
  // Unmapped programs use the file stem with only the last extension dropped and the first letter
  // uppercased by full Unicode case mapping, which can grow: ß becomes "SS" and U+1F80 becomes
  // U+1F08 U+0399. A path with no file name, such as "/", gives nullopt.
  struct Case {
    const char* program;
    std::optional<std::string> name;
  } cases[] = {
      {"/opt/x/Code.exe", "Visual Studio Code"},
      {"/usr/share/code/code", "Visual Studio Code"},
      {"C:/Office/WINWORD.EXE", "Word"},
      {"/w/WindowsTerminal.exe", "Windows Terminal"},
      {"/w/msedge.exe", "Edge"},
      {"/w/notepad++.exe", "Notepad++"},
      {"/w/myApp.exe", "MyApp"},
      {"/w/pycharm64.exe", "Pycharm64"},
      {"/w/tool.new.exe", "Tool.new"},
      {"/w/\u00dfsh", "SSsh"},
      {"/w/\u1f80ra", "\u1f08\u0399ra"},
      {"/w/\u0587xy.exe", "\u0535\u0552xy"},
      {"/w/\u00e9diteur", "\u00c9diteur"},
      {"/usr/lib/firefox-esr/firefox-esr", "Firefox-esr"},
      {"/usr/bin/firefox", "Firefox"},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(friendly_app_name(c.program), c.name) << c.program;
  }
}

TEST_F(ClipboardIoTest, SourceIconIsAlways32Pixels) {
  // A 48 by 48 RGBA icon of 9216 bytes, all set to 200, must come back as a base64 PNG scaled to
  // 32 by 32.
  platform::IconPixels icon{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 200)};
  board->set_owner(platform::ClipboardOwnerProgram{"/usr/bin/gedit", std::nullopt, icon});
  SourceApp app = detect_source_app();
  // No friendly name is expected for gedit, so the capitalised stem "Gedit" is used.
  EXPECT_EQ(app.name, "Gedit");
  ASSERT_TRUE(app.icon);
  auto png = images::decode_image_as(decode_base64(*app.icon), images::ImageFormat::Png);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png->width, 32u);
  EXPECT_EQ(png->height, 32u);
  EXPECT_EQ(png->layout, images::PixelLayout::Rgba8);
  // With no clipboard owner, detection yields neither a name nor an icon.
  board->set_owner(std::nullopt);
  app = detect_source_app();
  EXPECT_FALSE(app.name);
  EXPECT_FALSE(app.icon);
}

}  // namespace
}  // namespace tandrell::testing
