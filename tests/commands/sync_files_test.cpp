/*
 * Exercises the sync file commands through SyncCommandTest: building stored file names, saving
 * bytes into the images folder, reporting file sizes and raw bytes, copying a file for an item on
 * retry, and making thumbnails. Small helpers make solid-colour PNG or JPEG images in memory,
 * write byte vectors to disk, and decode base64 thumbnail results back into pictures. Tests then
 * compare picture sizes instead of exact bytes. The thumbnail test installs fixed file icons for
 * its run and removes them at the end.
 */
#include <sys/stat.h>

#include "clipboard/images/image_codec.h"
#include "common/base64.h"
#include "platform/file_icons.h"
#include "sync_fixture.h"

namespace tandrell::testing {
namespace {

using SyncFiles = SyncCommandTest;

// Builds long names for the length limits; a count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each pixel takes 3 bytes, all set to 90. The size_t cast keeps w*h*3 from being computed in 32
// bits.
std::vector<uint8_t> encoded(uint32_t w, uint32_t h, bool jpeg) {
  std::vector<uint8_t> samples(size_t(w) * h * 3, 90);
  auto picture = images::make_picture(w, h, images::PixelLayout::Rgb8, samples).value();
  return jpeg ? images::encode_jpeg(picture).value() : images::encode_png(picture).value();
}
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}
// Failures are recorded as non-fatal expectations and a default Picture is returned, so the
// caller's size checks report the problem and the test keeps running.
images::Picture decoded_base64(const Json& text) {
  auto bytes = base64_decode_strict(text.get<std::string>());
  EXPECT_TRUE(bytes.ok());
  auto picture = images::decode_image(bytes.value());
  EXPECT_TRUE(picture.ok()) << (picture.ok() ? "" : picture.error());
  return picture.ok() ? *picture : images::Picture{};
}

TEST_F(SyncFiles, StoredFileNames) {
  using commands::synced_file_name;
  // A table of stored-name cases: an optional original name and the name expected back.
  struct Case {
    std::string id, ext;
    std::optional<std::string> name;
    std::string want;
  } cases[] = {
      {"a1", "png", std::nullopt, "a1.png"},
      {"a1", "png", "", "a1.png"},
      {"a1", "pdf", "Q3: report/final?.pdf", "a1_Q3_ report_final_.pdf"},
      {"a1", "x",
       "tab\there\x7f"
       "del\xc2\x85"
       "nel \xe6\x97\xa5\xe6\x9c\xac.txt",
       "a1_tab_here_del_nel \xe6\x97\xa5\xe6\x9c\xac.txt"},
      {"a1", "x", "<>\"*|\\", "a1_______"},
      {"../../etc/x", "p/ng", std::nullopt, ".._.._etc_x.p_ng"},
      {"a1", "x", repeat("n", 250), "a1_" + repeat("n", 200)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(synced_file_name(c.id, c.ext, c.name), c.want) << c.want;
  }
  // 250 two-byte characters: cut to 200 characters, then to the file
  // system's 255 bytes on a character boundary.
  const std::string long_name = synced_file_name("a1", "x", repeat("\xc3\xa9", 250));
  // 126 two-byte characters take 252 bytes, plus 3 for "a1_" makes 255. A 127th character would
  // reach 257.
  EXPECT_EQ(long_name, "a1_" + repeat("\xc3\xa9", 126));
  // Sanitizing alone stops at 200 characters (400 bytes here); the 255-byte cut happens only when
  // the full name is built.
  EXPECT_EQ(commands::sanitize_synced_file_name(repeat("\xc3\xa9", 250)), repeat("\xc3\xa9", 200));
  // 200 four-byte characters come to 800 bytes; only the 255-byte ceiling is checked.
  EXPECT_LE(synced_file_name("a1", "x", repeat("\xf0\x9f\x94\x91", 200)).size(), 255u);
}

TEST_F(SyncFiles, SaveWritesIntoTheImagesFolder) {
  // data is a JSON array of byte values. The result is the full path of the written file.
  Json path = send("save_synced_file", {{"id", "a1"}, {"data", {1, 2, 3}}, {"ext", "png"}});
  EXPECT_EQ(path, (images() / "a1.png").string());
  EXPECT_EQ(read_file(images() / "a1.png"), std::string("\x01\x02\x03"));
  // Over an existing file: same path, new content.
  EXPECT_EQ(send("save_synced_file", {{"id", "a1"}, {"data", {9}}, {"ext", "png"}}), path);
  EXPECT_EQ(read_file(images() / "a1.png"), "\x09");

  // A long non-ASCII name still fits the file system.
  Json named = send("save_synced_file", {{"id", "a2"},
                                         {"data", {7}},
                                         {"ext", "bin"},
                                         {"name", repeat("\xe6\x97\xa5", 240) + ".txt"}});
  // Only the folder and content are checked, not which name the cut produced.
  ASSERT_TRUE(named.is_string());
  std::filesystem::path stored = named.get<std::string>();
  EXPECT_EQ(stored.parent_path(), images());
  EXPECT_EQ(read_file(stored), "\x07");

  // 256 does not fit in a byte, so the arguments are rejected before any file is written.
  EXPECT_EQ(error_of(call("save_synced_file", {{"id", "a3"}, {"data", {256}}, {"ext", "x"}}))
                .rfind("invalid args `data` for command `save_synced_file`", 0),
            0u);
  EXPECT_EQ(error_of(call("save_synced_file", {{"id", "a3"}})).rfind("invalid args `data`", 0), 0u);
  // An empty id and ext are refused as an invalid file name.
  EXPECT_EQ(error_of(call("save_synced_file", {{"id", ""}, {"data", {1}}, {"ext", ""}})),
            "Failed to write synced file: invalid file name");
  // None of the rejected calls left a file behind.
  EXPECT_FALSE(std::filesystem::exists(images() / "a3.x"));
}

TEST_F(SyncFiles, SizesAndBytes) {
  const auto file = folders.root() / "five.bin";
  write_file(file, "12345");
  EXPECT_EQ(send("get_file_size", {{"path", file.string()}}), 5);
  // A directory still yields a number rather than an error.
  EXPECT_TRUE(send("get_file_size", {{"path", folders.root().string()}}).is_number());
  const std::string missing = (folders.root() / "missing").string();
  EXPECT_EQ(error_of(call("get_file_size", {{"path", missing}})), "File not found: " + missing);

  // The bytes come back as-is with no image check: "12345" becomes 49 through 53.
  EXPECT_EQ(send("read_image_file", {{"path", file.string()}}), Json({49, 50, 51, 52, 53}));
  EXPECT_EQ(error_of(call("read_image_file", {{"path", missing}})),
            "Image file not found: " + missing);
  EXPECT_EQ(error_of(call("read_image_file", {{"path", folders.root().string()}})),
            "Failed to read image file: Is a directory");
  // A pipe nobody writes to would hold the caller forever.
  const auto fifo = folders.root() / "pipe";
  // A named pipe (mode 0600) must be refused up front instead of being read.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of(call("read_image_file", {{"path", fifo.string()}})),
            "Failed to read image file: not a regular file");
}

TEST_F(SyncFiles, RetryStoresACopyForTheItem) {
  // A Files item whose text is a JSON list naming one path.
  ClipboardItem item = new_text_item("[\"/x/notes\"]", std::nullopt, std::nullopt);
  item.content_type = ContentType::Files;
  ASSERT_TRUE(state->db->insert_item(item).ok());

  // A directory source and a missing source both give null rather than an error.
  EXPECT_TRUE(send("retry_store_file_for_item",
                   {{"itemId", item.id}, {"sourcePath", folders.root().string()}})
                  .is_null());
  EXPECT_TRUE(send("retry_store_file_for_item",
                   {{"itemId", item.id}, {"sourcePath", (folders.root() / "nope").string()}})
                  .is_null());

  const auto notes = folders.root() / "notes";
  write_file(notes, "abc");
  // Capture starts here and lasts until take, so it covers both retries.
  ErrLines err;
  Json first =
      send("retry_store_file_for_item", {{"itemId", item.id}, {"sourcePath", notes.string()}});
  Json second =
      send("retry_store_file_for_item", {{"itemId", item.id}, {"sourcePath", notes.string()}});
  auto lines = err.take();
  ASSERT_TRUE(first.is_array() && second.is_array());
  // Each retry makes a fresh copy, so the two paths differ.
  EXPECT_NE(first[0], second[0]);
  // The result is [path, size]: "abc" is 3 bytes.
  EXPECT_EQ(first[1], 3);
  const std::filesystem::path copy = second[0].get<std::string>();
  EXPECT_EQ(copy.parent_path(), images());
  // The source has no extension, so the copy gets ".bin".
  EXPECT_EQ(copy.extension(), ".bin");
  EXPECT_EQ(read_file(copy), "abc");
  // The item's row now points at the latest copy and its size.
  EXPECT_EQ(stored(item.id)->image_path, copy.string());
  EXPECT_EQ(stored(item.id)->file_size, 3u);
  // The first line logged is not checked; the second names the second copy.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[Sync] Retry copy succeeded for item " + item.id + ": " + copy.string() +
                          " (3 bytes)");

  const auto report = folders.root() / "report.final.PDF";
  write_file(report, "%PDF");
  // An id with no item still yields a copy. The extension comes from the last dot and keeps its
  // case, so ".PDF".
  Json pdf = send("retry_store_file_for_item",
                  {{"itemId", "no-such-item"}, {"sourcePath", report.string()}});
  EXPECT_EQ(std::filesystem::path(pdf[0].get<std::string>()).extension(), ".PDF");
}

TEST_F(SyncFiles, ThumbnailsGoThroughTheRestrictedDecoders) {
  // Fixed icons give a predictable picture for files with no image extension.
  platform::set_file_icons(platform::make_fixed_file_icons());
  const auto dir = folders.root();
  write_bytes(dir / "photo.JPG", encoded(100, 50, true));
  write_bytes(dir / "wide.png", encoded(100, 50, false));
  write_bytes(dir / "png-named.jpg", encoded(40, 40, false));
  write_file(dir / "damaged.png", "\x89PNG\r\n\x1a\n broken");
  write_file(dir / "noext", "plain");
  write_bytes(dir / "picture.bin", encoded(40, 40, false));

  // Both 100x50 sources come back at 200x100, scaled up with the 2:1 shape kept.
  for (const char* name : {"photo.JPG", "wide.png"}) {
    images::Picture p =
        decoded_base64(send("generate_thumbnail_for_file", {{"path", (dir / name).string()}}));
    EXPECT_EQ(p.width, 200u) << name;
    EXPECT_EQ(p.height, 100u) << name;
  }
  auto wide = base64_decode_strict(
      send("generate_thumbnail_for_file", {{"path", (dir / "wide.png").string()}})
          .get<std::string>());
  // A thumbnail of a PNG is still JPEG-encoded.
  EXPECT_EQ(images::sniff_format(wide.value()), images::ImageFormat::Jpeg);

  images::Picture icon =
      decoded_base64(send("generate_thumbnail_for_file", {{"path", (dir / "noext").string()}}));
  // A file without an extension gets a square 200x200 icon.
  EXPECT_EQ(icon.width, 200u);
  EXPECT_EQ(icon.height, 200u);

  // PNG data under a .jpg name, a broken PNG and a missing file each give null rather than an
  // error.
  for (const char* name : {"png-named.jpg", "damaged.png", "missing.png"}) {
    EXPECT_TRUE(send("generate_thumbnail_for_file", {{"path", (dir / name).string()}}).is_null())
        << name;
  }

  images::Picture big = decoded_base64(
      send("regenerate_image_thumbnail_png", {{"path", (dir / "wide.png").string()}}));
  // Regenerating from 100x50 gives 600x300.
  EXPECT_EQ(big.width, 600u);
  EXPECT_EQ(big.height, 300u);
  // This command also refuses a .bin holding valid PNG data and a file with no extension.
  for (const char* name : {"missing.png", "damaged.png", "picture.bin", "png-named.jpg", "noext"}) {
    EXPECT_TRUE(send("regenerate_image_thumbnail_png", {{"path", (dir / name).string()}}).is_null())
        << name;
  }
  // Clears the global icons so later tests do not see the fixed set.
  platform::set_file_icons(nullptr);
}

}  // namespace
}  // namespace tandrell::testing
