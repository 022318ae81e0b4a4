/*
 * Drives handle_clipboard_change directly through the CaptureTest fixture: each test scripts the
 * headless board's targets and owner, fires a change, then checks the rows of clipboard_items, the
 * recorded events and the files in the images folder. Groups cover text repeats, own writes and
 * the skip flag, rich text, and database faults injected with SQLite triggers. Further groups
 * cover pictures (stored bytes, thumbnails, hashing, file modes, a full disk), copied file lists
 * and the threaded watcher. Fault tests capture stderr and look for exact log prefixes, so
 * rewording those messages breaks them.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture_fixture.h"
#include "clipboard/capture/clipboard_io.h"
#include "clipboard/capture/image_hash.h"
#include "clipboard/images/image_codec.h"
#include "clipboard/images/image_fixtures.h"
#include "clipboard/images/thumbnails.h"

namespace tandrell::testing {
namespace {

namespace fs = std::filesystem;
using platform::ClipboardOrigin;

// Copies every byte of the string, including embedded NULs when it was built with an explicit
// length.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

class ChangeHandlerTest : public CaptureTest {};

// --- text ------------------------------------------------------------------

TEST_F(ChangeHandlerTest, RepeatedTextMovesToTopKeepingTheFirstSource) {
  // The first owner's program file resolves to "Visual Studio Code". The repeat from gedit must
  // keep that name in both the stored row and its event.
  set_owner("/usr/share/code/code");
  copy_text("hello world");
  set_owner("/usr/bin/gedit");
  copy_text("hello world");

  EXPECT_EQ(items(), 1);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "clipboard-changed");
  EXPECT_FALSE(ev[0].payload.contains("replaced_item_id"));
  // The second event names the removed row's id in replaced_item_id; the first event has no such
  // key because nothing was replaced.
  const std::string first_id = ev[0].payload["item"]["id"];
  EXPECT_EQ(ev[1].payload["replaced_item_id"], first_id);
  EXPECT_EQ(ev[1].payload["item"]["source_app"], "Visual Studio Code");
  EXPECT_EQ(text("SELECT source_app FROM clipboard_items"), "Visual Studio Code");
  // The owner is looked up when a change is read (it may be gone by the time
  // the change is stored), but the second copy keeps the first one's source.
  EXPECT_EQ(board->owner_lookups(), 2);

  // A trailing line break makes a different text.
  copy_text("hello world\n");
  EXPECT_EQ(items(), 2);
}

// The store finds older copies through an index on the first 64 characters:
// texts that share them are still different texts, and only the whole text
// decides. Each row copies `older`, then `newer`, on an empty history.
TEST_F(ChangeHandlerTest, OnlyTheWholeTextMakesARepeat) {
  // Guards the table below: every row relies on p64 being exactly the 64 characters the index
  // covers.
  const std::string p64 = "https://example.org/account/reset-password/confirm?user=1&token=";
  ASSERT_EQ(p64.size(), 64u);
  std::string accents;
  for (int i = 0; i < 64; ++i) accents += "\u00e9";  // 64 characters, 128 bytes
  struct Row {
    const char* name;
    std::string older;
    std::string newer;
    bool rtf;  // both copied as rich text
    bool repeat;
  };
  const Row rows[] = {
      {"links that differ after 64 characters", p64 + "a1b2c3d4e5f6", p64 + "f6e5d4c3b2a1", false, false},
      {"the newer one a longer version", p64 + "a1b2", p64 + "a1b2c3d4", false, false},
      {"the newer one a shorter version", p64 + "a1b2c3d4", p64 + "a1b2", false, false},
      {"exactly the shared 64 characters, then longer", p64, p64 + "x", false, false},
      {"64 two-byte characters, then a different one", accents + "a", accents + "b", false, false},
      {"rich texts that differ after 64 characters", p64 + "one", p64 + "two", true, false},
      {"an exact repeat of a long text", p64 + "a1b2c3d4e5f6", p64 + "a1b2c3d4e5f6", false, true},
      {"an exact repeat of a long rich text", p64 + "same", p64 + "same", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty history, so one row's newer copy cannot turn into a repeat for
    // the next row.
    exec("DELETE FROM clipboard_items");
    auto copy = [&](const std::string& text) {
      board->set_text(text);
      if (row.rtf) board->add_target("text/rtf", "{\\rtf1 " + text + "}");
      change();
      return events().back().payload;
    };
    const std::string first = copy(row.older)["item"]["id"];
    const auto second = copy(row.newer);
    const std::string newest = second["item"]["id"];
    if (row.repeat) {
      EXPECT_EQ(items(), 1);
      // value() yields "" when the key is absent, so a missing replaced_item_id fails the
      // comparison instead of throwing.
      EXPECT_EQ(second.value("replaced_item_id", ""), first);
      // One row remains and it carries the newer id: the repeat is stored as a new item and the
      // older row is deleted.
      EXPECT_EQ(text("SELECT id FROM clipboard_items"), newest) << "the repeat is the item now";
    } else {
      EXPECT_EQ(items(), 2);
      EXPECT_FALSE(second.contains("replaced_item_id"));
      EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE id = '" + first + "'"), 1)
          << "the older, different clip is gone";
    }
  }
}

// The first copy has no owner, so its row has no source. The repeat then takes its name from the
// current owner's file, "/opt/tools/myApp" becoming "MyApp" with the first letter raised.
TEST_F(ChangeHandlerTest, OlderCopyWithoutSourceLetsTheOwnerSpeak) {
  board->set_owner(std::nullopt);
  copy_text("same");
  set_owner("/opt/tools/myApp");
  copy_text("same");
  EXPECT_EQ(text("SELECT source_app FROM clipboard_items"), "MyApp");
}

// A repeat of a row on a pinboard adds a second row and replaces nothing. A favourite row is
// replaced, and the new row's is_favorite is 0, so the flag is not carried over.
TEST_F(ChangeHandlerTest, PinnedCopyStaysAndFavouriteIsReplaced) {
  add_pinboard("b1");
  copy_text("pinned text");
  exec("UPDATE clipboard_items SET pinboard_id = 'b1'");
  copy_text("pinned text");
  EXPECT_EQ(items(), 2);
  EXPECT_FALSE(events().back().payload.contains("replaced_item_id"));

  copy_text("fav");
  exec("UPDATE clipboard_items SET is_favorite = 1 WHERE content_text = 'fav'");
  copy_text("fav");
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE content_text = 'fav'"), 1);
  EXPECT_EQ(number("SELECT is_favorite FROM clipboard_items WHERE content_text = 'fav'"), 0);
}

TEST_F(ChangeHandlerTest, BlankTextAndEmptyClipboardAreDroppedSilently) {
  // The empty string, ASCII whitespace, and an ideographic space with a no-break space all count
  // as blank. The check is that no "[process_text]" line is logged for any of them.
  for (const std::string blank : {"", " \n\t ", "\u3000\u00A0"}) {
    ::testing::internal::CaptureStderr();
    copy_text(blank);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[process_text]"), std::string::npos) << err;
  }
  board->clear();
  change();
  EXPECT_EQ(items(), 0);
  // Neither the blank texts nor the cleared board produced any event.
  EXPECT_TRUE(events().empty());
}

// A link copied as plain text asks for a preview under its new item id. The same kind of link
// copied with RTF is still typed "link" but leaves previews at one entry.
TEST_F(ChangeHandlerTest, LinkAsPlainTextGetsPreviewRichTextLinkDoesNot) {
  copy_text("https://example.org/page");
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].first, events().back().payload["item"]["id"]);
  EXPECT_EQ(previews[0].second, "https://example.org/page");
  EXPECT_EQ(events().back().payload["item"]["content_type"], "link");

  board->set_text("https://example.com/rich");
  board->add_target("text/rtf", "{\\rtf1 https://example.com/rich}");
  change();
  EXPECT_EQ(events().back().payload["item"]["content_type"], "link");
  EXPECT_EQ(previews.size(), 1u);
}

// --- own writes and the skip flag --------------------------------------------

TEST_F(ChangeHandlerTest, OwnWritesAreDroppedAndUserCopiesNeverTakeTheirPlace) {
  // The flag consumes one change the platform cannot attribute.
  skip_next_change.store(true);
  board->set_text("first");
  // With the flag set, an Unknown-origin change is consumed and the flag goes back to false, so
  // only one change is skipped.
  change(ClipboardOrigin::Unknown);
  EXPECT_EQ(items(), 0);
  EXPECT_FALSE(skip_next_change.load());
  board->set_text("second");
  // The next Unknown change, with the flag now clear, is stored.
  change(ClipboardOrigin::Unknown);
  EXPECT_EQ(items(), 1);

  // A user's copy that arrives before our own write's change is kept, and our
  // change is still dropped by its owner.
  skip_next_change.store(true);
  // A Foreign copy does not consume the flag, so the user's text is stored. The count of 2
  // confirms it.
  copy_text("user copy");
  board->set_text("our write");
  // Own origin is dropped before reading, whatever the flag says.
  change(ClipboardOrigin::Own);
  EXPECT_EQ(items(), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE content_text = 'our write'"), 0);
  // The last recorded read is still the UTF8_STRING read made for "user copy", so the Own change
  // read nothing.
  EXPECT_EQ(board->reads().back(), "UTF8_STRING") << "own change must not read the clipboard";
}

TEST_F(ChangeHandlerTest, SecretFromPasswordManagerIsNotStored) {
  board->set_text("hunter2");
  board->add_target("x-kde-passwordManagerHint", "secret");
  // Reads are cleared first so that only this change's reads are checked: the hint target stops
  // capture before the text target is read.
  board->clear_reads();
  change();
  EXPECT_EQ(items(), 0);
  for (const auto& r : board->reads()) EXPECT_NE(r, "UTF8_STRING");
}

// --- rich text ---------------------------------------------------------------

TEST_F(ChangeHandlerTest, RichTextKeepsRtfAndMarkdown) {
  const std::string rtf = "{\\rtf1\\ansi {\\b bold} plain}";
  board->set_text("bold plain");
  board->add_target("text/rtf", rtf);
  change();
  ASSERT_EQ(items(), 1);
  const auto item = events().back().payload["item"];
  // rtf_data is the base64 of the raw RTF bytes, markdown_cache renders the RTF bold as
  // "**bold**", and content_text comes from the plain-text target.
  EXPECT_EQ(item["rtf_data"], images::base64_encode(bytes_of(rtf)));
  EXPECT_EQ(item["markdown_cache"], "**bold** plain");
  EXPECT_EQ(item["content_text"], "bold plain");
}

// Browsers offer HTML beside the text of every copy, and no RTF.
TEST_F(ChangeHandlerTest, BrowserCopiesWithHtmlButNoRtfArePlainText) {
  const std::string link = "https://example.org/article";
  board->set_text(link);
  // HTML holding only the link still gives a "link" item with a preview, exactly as plain text
  // would.
  board->add_target("text/html", "<meta charset='utf-8'><a href=\"" + link + "\">" + link + "</a>");
  change();
  auto item = events().back().payload["item"];
  EXPECT_EQ(item["content_type"], "link");
  EXPECT_FALSE(item.contains("rtf_data"));
  EXPECT_FALSE(item.contains("markdown_cache"));
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].second, link);

  board->set_text("Words from a page");
  // Styled HTML with bold yields neither rtf_data nor markdown_cache; in these tests only an RTF
  // target produces them.
  board->add_target("text/html",
                    "<meta charset='utf-8'><p style=\"color:red\">Words <b>from</b> a page</p>");
  change();
  item = events().back().payload["item"];
  EXPECT_EQ(item["content_type"], "text");
  EXPECT_EQ(item["content_text"], "Words from a page");
  EXPECT_FALSE(item.contains("rtf_data"));
  EXPECT_FALSE(item.contains("markdown_cache"));
}

// A colour value copied as rich text gets a "color:" subtype and loses both rtf_data and
// markdown_cache.
TEST_F(ChangeHandlerTest, ColourRichTextDropsRtfAndMarkdown) {
  board->set_text("#ff8800");
  board->add_target("text/rtf", "{\\rtf1 #ff8800}");
  change();
  const auto item = events().back().payload["item"];
  EXPECT_TRUE(item["content_subtype"].get<std::string>().starts_with("color:"));
  EXPECT_TRUE(!item.contains("rtf_data"));
  EXPECT_TRUE(!item.contains("markdown_cache"));
}

TEST_F(ChangeHandlerTest, RtfWithoutTextIsDroppedAfterTheWarning) {
  // Only an RTF target is offered. "9 bytes" in the expected log line is the length of "{\rtf1
  // x}", and the 0 chars of plain text lead to no item.
  board->set_contents({{"text/rtf", bytes_of("{\\rtf1 x}")}});
  ::testing::internal::CaptureStderr();
  change();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[DEBUG read_rtf]   Warning: Got RTF but no plain text, using fallback"),
            std::string::npos);
  EXPECT_NE(err.find("[DEBUG read_rtf]   Success: 0 chars plain text, 9 bytes RTF"),
            std::string::npos);
  EXPECT_EQ(items(), 0);
}

// --- failures ------------------------------------------------------------------

TEST_F(ChangeHandlerTest, FailedInsertSendsNothingAndKeepsTheOlderCopy) {
  copy_text("keep me");
  const std::string id = text("SELECT id FROM clipboard_items");
  // The trigger aborts every insert, so the repeat of "keep me" cannot be stored.
  exec(
      "CREATE TRIGGER no_insert BEFORE INSERT ON clipboard_items "
      "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  ::testing::internal::CaptureStderr();
  copy_text("keep me");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[save_and_emit] DB insert failed for "), std::string::npos) << err;
  // Only the first copy's event exists, and the original row keeps its id: the failed insert did
  // not remove the older copy.
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(text("SELECT id FROM clipboard_items"), id);
}

TEST_F(ChangeHandlerTest, FailedRemovalOfTheOlderCopyStillStoresTheNewOne) {
  copy_text("copied twice");
  const std::string old_id = text("SELECT id FROM clipboard_items");
  // Only deletes are refused. The removal of the older copy is logged as failed, yet the insert
  // proceeds.
  exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON clipboard_items "
      "BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  ::testing::internal::CaptureStderr();
  copy_text("copied twice");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[process_text] delete_unpinned_by_content failed: "), std::string::npos)
      << err;
  EXPECT_EQ(err.find("[save_and_emit] DB insert failed"), std::string::npos) << err;
  ASSERT_EQ(events().size(), 2u);
  const auto payload = events().back().payload;
  // The new event carries no replaced_item_id, and both the old and the new rows are present.
  EXPECT_FALSE(payload.contains("replaced_item_id")) << "the older copy is still stored";
  EXPECT_EQ(number("SELECT count(*) FROM clipboard_items WHERE id = '" +
                   payload["item"]["id"].get<std::string>() + "'"),
            1);
  EXPECT_EQ(number("SELECT count(*) FROM clipboard_items WHERE id = '" + old_id + "'"), 1);
}

// --- pictures --------------------------------------------------------------------

class ImageCaptureTest : public CaptureTest {
 protected:
  // Each size gives a different gradient and so a different PNG. Tests vary the width when they
  // need a picture the capture has not just seen.
  std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
    return png_of(gradient(w, h, images::PixelLayout::Rgba8));
  }
  void copy_png(const std::vector<std::uint8_t>& png) {
    board->set_contents({{"image/png", png}});
    change();
  }
  // The item of the last "clipboard-changed" event.
  nlohmann::json stored() const {
    // Searches from the end because a thumbnail event may follow the item's "clipboard-changed"
    // event. ADD_FAILURE with an empty object turns a missing item into a test failure.
    const auto ev = events();
    for (auto it = ev.rbegin(); it != ev.rend(); ++it) {
      if (it->name == "clipboard-changed") return it->payload["item"];
    }
    ADD_FAILURE() << "no item was stored";
    return nlohmann::json::object();
  }
  // The thumbnail the item got, decoded; the picture's row was stored before.
  Result<images::Picture> thumbnail_of(const nlohmann::json& item) {
    // Matches the thumbnail event by item id and checks that it has a null favicon and the same
    // base64 as the stored row. The error result lets callers assert that no thumbnail came.
    const auto ev = events();
    const std::string id = item["id"];
    for (const auto& e : ev) {
      if (e.name != "clipboard-item-thumbnail-updated" || e.payload["id"] != id) continue;
      EXPECT_TRUE(e.payload["favicon_base64"].is_null());
      EXPECT_EQ(text("SELECT thumbnail_base64 FROM clipboard_items WHERE id = '" + id + "'"),
                e.payload["thumbnail_base64"].get<std::string>());
      return images::decode_image(decode_base64(e.payload["thumbnail_base64"].get<std::string>()));
    }
    return make_error("no thumbnail event");
  }
};

TEST_F(ImageCaptureTest, PictureIsStoredUnderItsOwnFileIdWithThumbnail) {
  set_owner("/usr/bin/gimp-2.10", "GNU Image Manipulation Program");
  copy_png(picture(1200, 300));
  ASSERT_EQ(items(), 1);
  const auto item = stored();
  EXPECT_EQ(item["content_type"], "image");
  EXPECT_EQ(item["title"], "Image");
  EXPECT_TRUE(!item.contains("content_text"));
  // The name comes from the program file, not from its desktop entry.
  EXPECT_EQ(item["source_app"], "Gimp-2");
  const fs::path path = item["image_path"].get<std::string>();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(path.extension(), ".png");
  // The stored file is named apart from the item id, keeps a .png extension and has the size
  // reported in file_size.
  EXPECT_NE(path.stem().string(), item["id"].get<std::string>());
  EXPECT_EQ(item["file_size"].get<std::uint64_t>(), fs::file_size(path));
  auto file = images::decode_image(bytes_of(read_file(path)));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->width, 1200u);
  // The row is stored first and its card announced; the thumbnail follows
  // on the row and in an event of its own.
  EXPECT_TRUE(!item.contains("thumbnail_base64"));
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "clipboard-changed");
  EXPECT_EQ(ev[1].name, "clipboard-item-thumbnail-updated");
  auto thumb = thumbnail_of(item);
  ASSERT_TRUE(thumb.ok()) << thumb.error();
  // The expected 600x150 keeps the 4:1 ratio of the 1200x300 picture.
  EXPECT_EQ(thumb->width, 600u);
  EXPECT_EQ(thumb->height, 150u);
}

TEST_F(ImageCaptureTest, APngThatDecodesIsStoredAsCopiedAndAnAnimationIsReencoded) {
  // The owner's own bytes, chunks and all: they hold the very pixels a
  // re-encoding would.
  const auto tagged = png_with_chunk(picture(1200, 300), "tEXt", std::string("Comment\0kept", 12));
  copy_png(tagged);
  ASSERT_EQ(items(), 1);
  auto item = stored();
  EXPECT_EQ(bytes_of(read_file(item["image_path"].get<std::string>())), tagged);
  EXPECT_EQ(item["file_size"].get<std::uint64_t>(), tagged.size());
  auto thumb = thumbnail_of(item);
  ASSERT_TRUE(thumb.ok()) << thumb.error();
  EXPECT_EQ(thumb->width, 600u);
  EXPECT_EQ(thumb->height, 150u);

  // An animation would keep frames that the stored picture does not show.
  const auto animated = png_with_chunk(picture(64, 48), "acTL", std::string("\0\0\0\2\0\0\0\0", 8));
  copy_png(animated);
  ASSERT_EQ(items(), 2);
  item = stored();
  EXPECT_TRUE(item.contains("thumbnail_base64")) << "a re-encoded picture comes with its thumbnail";
  const auto file = bytes_of(read_file(item["image_path"].get<std::string>()));
  EXPECT_NE(file, animated);
  auto frame = images::decode_image(file);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->samples, images::decode_image(animated)->samples);
}

// Only the last picture's hash is remembered. a, a stores 1 item; b then a stores 2 more, giving
// 3. After the rows are deleted, a is still the last hash, so copying it again stores nothing and
// the count stays 0.
TEST_F(ImageCaptureTest, SamePictureIsCapturedOnceUntilAnotherComesBetween) {
  const auto a = picture(64, 64);
  const auto b = picture(65, 64);
  copy_png(a);
  copy_png(a);
  EXPECT_EQ(items(), 1);
  copy_png(b);
  copy_png(a);
  EXPECT_EQ(items(), 3);
  // Deleting the item does not make the same picture new again.
  exec("DELETE FROM clipboard_items");
  copy_png(a);
  EXPECT_EQ(items(), 0);
}

// With inserts refused there is no event and no file is left in the images folder. The failed
// picture's hash is not kept, so once the trigger is dropped the same picture is stored.
TEST_F(ImageCaptureTest, FailedStoreDoesNotBlockTheSamePictureLater) {
  const auto a = picture(40, 30);
  exec(
      "CREATE TRIGGER no_insert BEFORE INSERT ON clipboard_items "
      "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  copy_png(a);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(fs::is_empty(monitor.storage.images_dir)) << "no orphan picture file";
  exec("DROP TRIGGER no_insert");
  copy_png(a);
  EXPECT_EQ(items(), 1);
}

// --- storage: private files, faults --------------------------------------------

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Plays a full disk: the kernel refuses writes past `bytes` into any file
// (EFBIG, part-way through a write, as ENOSPC does) until it goes.
class FileSizeLimit {
 public:
  // The current limit is saved first so the destructor can restore it. SIGXFSZ is ignored, so a
  // write past the limit fails with EFBIG instead of ending the test process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Lifts the limit before restoring the handler, so no write after this point can hit the old
  // limit while SIGXFSZ is still ignored.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

// Noise does not compress: its PNG is about as large as its pixels.
std::vector<std::uint8_t> noise_png(std::uint32_t side) {
  images::Picture p;
  p.width = side;
  p.height = side;
  p.layout = images::PixelLayout::Rgba8;
  p.samples.resize(p.expected_size());
  // A fixed seed makes the same noise on each call. Each byte takes the top 8 bits of the running
  // 32-bit state.
  std::uint32_t x = 12345;
  for (auto& b : p.samples) {
    x = x * 1103515245u + 12345u;
    b = std::uint8_t(x >> 24);
  }
  return png_of(p);
}

// The picture file is 0600, the images folder and its parent are 0700, and the database beside
// them is 0600.
TEST_F(ImageCaptureTest, PicturesAndTheirFoldersAreReadableByTheUserAlone) {
  copy_png(picture(40, 30));
  ASSERT_EQ(items(), 1);
  const fs::path path = stored()["image_path"].get<std::string>();
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(monitor.storage.images_dir), 0700u);
  EXPECT_EQ(mode_of(monitor.storage.images_dir.parent_path()), 0700u);
  EXPECT_EQ(mode_of(monitor.storage.images_dir.parent_path() / "tandrell.db"), 0600u);
}

TEST_F(ImageCaptureTest, AFullDiskLeavesNoPartOfThePictureAndCaptureResumesWithRoom) {
  const auto png = noise_png(400);
  const auto db_file = monitor.storage.images_dir.parent_path() / "tandrell.db";
  // Room for the database to grow a little, not for the picture.
  const rlim_t room = rlim_t(fs::file_size(db_file)) + 64 * 1024;
  // Checks that the PNG is more than twice the allowed room, so writing the picture must fail
  // while the database can still grow.
  ASSERT_GT(png.size(), room * 2);
  ::testing::internal::CaptureStderr();
  {
    // The limit holds only inside this block, so the checks and the retry below run without it.
    FileSizeLimit full(room);
    copy_png(png);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // "File too large" is the system's text for EFBIG. The failed write must leave no row and no
  // partial file.
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_EQ(items(), 0);
  EXPECT_TRUE(fs::is_empty(monitor.storage.images_dir)) << "a partly written picture stayed";
  // Space is back: the same picture is captured, whole.
  copy_png(png);
  ASSERT_EQ(items(), 1);
  const fs::path path = stored()["image_path"].get<std::string>();
  EXPECT_EQ(fs::file_size(path), png.size());
}

TEST_F(ImageCaptureTest, TheImagesFolderRemovedWhileRunningIsMadeAgain) {
  copy_png(picture(40, 30));
  // The folder is deleted between captures. The next capture makes it again, still as 0700.
  fs::remove_all(monitor.storage.images_dir);
  copy_png(picture(41, 30));
  ASSERT_EQ(items(), 2);
  const fs::path path = stored()["image_path"].get<std::string>();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(mode_of(monitor.storage.images_dir), 0700u);
  // Raw bytes that do not decode take the same road.
  fs::remove_all(monitor.storage.images_dir);
  auto cut = picture(20, 20);
  // Cutting the PNG to 60 bytes makes it undecodable, so it takes the raw-save path, which must
  // also recreate the folder.
  cut.resize(60);
  ::testing::internal::CaptureStderr();
  copy_png(cut);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(items(), 3);
}

TEST_F(ImageCaptureTest, UndecodablePngIsKeptRawWithoutThumbnail) {
  auto png = picture(20, 20);
  png.resize(60);  // header intact, data cut
  ::testing::internal::CaptureStderr();
  copy_png(png);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[process_image] decode failed: "), std::string::npos) << err;
  EXPECT_NE(err.find("[save_raw_png_and_emit] decode error for "), std::string::npos);
  ASSERT_EQ(items(), 1);
  const auto item = stored();
  EXPECT_TRUE(!item.contains("thumbnail_base64"));
  // The raw 60 bytes are stored unchanged, and the item gets no thumbnail.
  EXPECT_EQ(item["file_size"], 60);
  EXPECT_EQ(read_file(item["image_path"].get<std::string>()).size(), 60u);
}

TEST_F(ImageCaptureTest, APictureWhoseThumbnailFailsKeepsItsStoredRow) {
  // Whole PNGs whose pixels do not decode: a header claiming more pixels
  // than its image data holds, and one claiming more than the decoder takes.
  // Their rows and files are already stored when decoding for the thumbnail
  // fails.
  const std::vector<std::vector<std::uint8_t>> cases = {png_claiming(3000, 2000),
                                                        png_claiming(20000, 20000)};
  for (const auto& png : cases) {
    ::testing::internal::CaptureStderr();
    copy_png(png);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[process_image] decode failed: "), std::string::npos) << err;
    const auto item = stored();
    EXPECT_EQ(bytes_of(read_file(item["image_path"].get<std::string>())), png);
    EXPECT_EQ(item["file_size"].get<std::uint64_t>(), png.size());
    // No thumbnail event exists, and the last event is still the item's "clipboard-changed".
    EXPECT_FALSE(thumbnail_of(item).ok());
    EXPECT_EQ(events().back().name, "clipboard-changed");
  }
  EXPECT_EQ(items(), 2);
  // Both rows remain, and neither has a thumbnail.
  EXPECT_EQ(number("SELECT count(*) FROM clipboard_items WHERE thumbnail_base64 IS NULL"), 2);
}

TEST_F(ImageCaptureTest, ThePictureStoredAsCopiedIsLoggedWithTheLayoutItDecodesTo) {
  using L = images::PixelLayout;
  struct Case {
    L layout;
    std::string transparency;  // a tRNS chunk's data, or none
  };
  const Case cases[] = {{L::L8, ""},
                        {L::La8, ""},
                        {L::Rgb8, ""},
                        {L::Rgba8, ""},
                        {L::L16, ""},
                        {L::La16, ""},
                        {L::Rgb16, ""},
                        {L::Rgba16, ""},
                        {L::L8, std::string("\0\x07", 2)},
                        {L::Rgb8, std::string("\0\x07\0\x0B\0\x64", 6)},
                        {L::L16, std::string("\x01\x07", 2)}};
  std::uint32_t width = 8;
  for (const auto& c : cases) {
    auto png = png_of(gradient(width++, 6, c.layout));  // each picture new
    if (!c.transparency.empty()) png = png_with_chunk(png, "tRNS", c.transparency);
    // The expected layout name comes from the decoder, not from c.layout, because a tRNS chunk can
    // change what the picture decodes to.
    auto decoded = images::decode_image(png);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    ::testing::internal::CaptureStderr();
    copy_png(png);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("  color type: ") + images::layout_name(decoded->layout) + "\n"),
              std::string::npos)
        << images::layout_name(c.layout) << " with tRNS " << !c.transparency.empty() << ": " << err;
    // Every layout is stored byte for byte as copied and still gets a thumbnail.
    EXPECT_EQ(bytes_of(read_file(stored()["image_path"].get<std::string>())), png);
    EXPECT_TRUE(thumbnail_of(stored()).ok());
  }
}

TEST(ImageHash, FirstTenKibibytesDecide) {
  std::vector<std::uint8_t> a(20000, 7), b(30000, 7);
  // Both differences in a and b (their lengths and the byte at 15000) lie past the first 10240
  // bytes, so the hashes match. c and d differ in length inside that range, so their hashes
  // differ.
  b[15000] = 1;
  EXPECT_EQ(image_hash(a), image_hash(b));
  std::vector<std::uint8_t> c(a.begin(), a.begin() + 100), d(a.begin(), a.begin() + 101);
  EXPECT_NE(image_hash(c), image_hash(d));
}

TEST(ImageHash, SipHashMatchesTheReferenceVector) {
  // SipHash-2-4 of bytes 0..14 with key 00..0f (the reference paper); the
  // capture uses the same function with one and three rounds.
  std::vector<std::uint8_t> msg(15);
  for (int i = 0; i < 15; ++i) msg[i] = std::uint8_t(i);
  EXPECT_EQ(siphash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg),
            0xa129ca6149be45e5ULL);
}

// --- file lists ------------------------------------------------------------------

class FilesCaptureTest : public CaptureTest {
 protected:
  fs::path make_file(const std::string& name, const std::string& bytes = "data") {
    fs::path p = files.path() / name;
    fs::create_directories(p.parent_path());
    write_file(p, bytes);
    return p;
  }
  // Builds the copied-files target as "copy" followed by one file URI per line, and offers the
  // first path as plain text beside it.
  void copy_files(const std::vector<fs::path>& paths) {
    std::string list = "copy";
    for (const auto& p : paths) list += "\n" + file_uri(p);
    board->set_contents({{"x-special/gnome-copied-files", bytes_of(list)},
                         {"UTF8_STRING", bytes_of(paths.front().string())}});
    change();
  }
  nlohmann::ordered_json last() { return events().back().payload["item"]; }
  TempDir files;
};

TEST_F(FilesCaptureTest, OneSongBecomesAnAudioItemWithItsCopy) {
  // A single audio file makes an "audio" item. Its source_app is the extension as written, its
  // content_text is a JSON array of paths, and file_size 8 is the length of "ID3 song".
  const auto song = make_file("Music/song.MP3", "ID3 song");
  copy_files({song});
  ASSERT_EQ(items(), 1);
  const auto item = last();
  EXPECT_EQ(item["content_type"], "audio");
  EXPECT_EQ(item["title"], "song.MP3");
  EXPECT_EQ(item["source_app"], "MP3");
  EXPECT_TRUE(item["source_app_icon"].is_string());
  EXPECT_EQ(item["content_text"], nlohmann::json::array({song.string()}).dump());
  EXPECT_EQ(item["file_size"], 8);
  const fs::path copy = item["image_path"].get<std::string>();
  // The copy lives in the images folder and keeps the extension's original case.
  EXPECT_EQ(copy.extension(), ".MP3");
  EXPECT_EQ(copy.parent_path(), monitor.storage.images_dir);
  EXPECT_EQ(read_file(copy), "ID3 song");
}

TEST_F(FilesCaptureTest, TheCopyIsTheUsersAloneWhateverTheSourceAllowed) {
  const fs::path song = make_file("song.mp3", std::string(70000, 'x'));
  // The source is 0644, yet the copy is 0600. The directory check confirms the copy is the only
  // file in the images folder.
  fs::permissions(song, fs::perms(0644));
  copy_files({song});
  const fs::path copy = last()["image_path"].get<std::string>();
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(fs::file_size(copy), 70000u);
  EXPECT_EQ(fs::directory_iterator(monitor.storage.images_dir)->path(), copy) << "one file only";
}

TEST_F(FilesCaptureTest, KindTitleAndSizeFollowTheWholeList) {
  const auto pdf = make_file("a.pdf", "12345");
  const auto mp3 = make_file("b.mp3", "123");
  copy_files({pdf, mp3});
  EXPECT_EQ(last()["content_type"], "files");
  // The title is the first name plus the count of the others. The size 8 is 5 + 3 bytes. PDF with
  // MP3 gives "files", while PDF with TXT gives "documents".
  EXPECT_EQ(last()["title"], "a.pdf +1");
  EXPECT_EQ(last()["file_size"], 8);

  copy_files({pdf, make_file("c.TXT")});
  EXPECT_EQ(last()["content_type"], "documents");

  // A folder counts 0 and gets no copy; empty files give no size at all.
  const fs::path folder = files.path() / "folder";
  fs::create_directories(folder / "inner");
  copy_files({folder});
  EXPECT_EQ(last()["content_type"], "files");
  EXPECT_TRUE(!last().contains("image_path"));
  EXPECT_TRUE(!last().contains("file_size"));
  EXPECT_EQ(last()["source_app"], "File");
  // Two empty files total 0 bytes, and no file_size key is written for that.
  copy_files({make_file("empty1.txt", ""), make_file("empty2.txt", "")});
  EXPECT_TRUE(!last().contains("file_size"));
}

TEST_F(FilesCaptureTest, FileWithoutExtensionIsCopiedAsBin) {
  // With no extension the source is "File" and the copy gets ".bin".
  copy_files({make_file("README")});
  EXPECT_EQ(last()["source_app"], "File");
  EXPECT_EQ(fs::path(last()["image_path"].get<std::string>()).extension(), ".bin");
}

TEST_F(FilesCaptureTest, RepeatedListReplacesItsOlderCopy) {
  const auto f = make_file("x.pdf");
  // The same list copied again replaces the older row, which is named in replaced_item_id.
  copy_files({f});
  const std::string first = last()["id"];
  copy_files({f});
  EXPECT_EQ(items(), 1);
  EXPECT_EQ(events().back().payload["replaced_item_id"], first);
}

TEST_F(FilesCaptureTest, PathsThatAreNotUtf8AreKeptWithReplacementCharacters) {
  // The bytes E9 and FF are not valid UTF-8. Each becomes U+FFFD in the title, and the unusable
  // extension gives ".bin" with source "File".
  const auto odd = make_file(std::string("caf\xE9.t\xFFt"), "abc");
  copy_files({odd});
  ASSERT_EQ(items(), 1);
  const auto item = last();
  EXPECT_EQ(item["title"], "caf\uFFFD.t\uFFFDt");
  EXPECT_EQ(item["source_app"], "File");
  EXPECT_EQ(item["file_size"], 3);
  EXPECT_EQ(fs::path(item["image_path"].get<std::string>()).extension(), ".bin");
}

TEST_F(FilesCaptureTest, MissingFilesStillMakeAnItem) {
  // A file that does not exist still makes an item: its kind follows the ".pdf" extension, and it
  // gets no size, copy or thumbnail.
  copy_files({files.path() / "gone.pdf"});
  EXPECT_EQ(last()["content_type"], "documents");
  EXPECT_TRUE(!last().contains("file_size"));
  EXPECT_TRUE(!last().contains("image_path"));
  EXPECT_TRUE(!last().contains("thumbnail_base64"));
}

// --- the watcher -------------------------------------------------------------------

TEST_F(CaptureTest, WatcherStartsOnceAndCapturesChanges) {
  // The watcher reads each change and a capture thread of its own stores it.
  auto newest = [&](const std::string& content) {
    // Storing happens on the capture thread, so the check polls every 5 ms for up to 10 s until
    // the newest row holds the expected text.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto now_newest = [&] {
      return items() > 0 &&
             text("SELECT content_text FROM clipboard_items ORDER BY created_at DESC") == content;
    };
    while (!now_newest() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return now_newest();
  };
  ASSERT_TRUE(start_clipboard_monitor(app, db).ok());
  // A second start must also succeed, and the single item stored per change shows that no second
  // watcher was added.
  ASSERT_TRUE(start_clipboard_monitor(app, db).ok());
  board->set_text("seen by the watcher");
  board->fire_change();
  ASSERT_TRUE(board->wait_until_idle());
  EXPECT_TRUE(newest("seen by the watcher"));
  // The program's own write is not captured; the next change is.
  skip_next_change.store(true);
  // The flag is set before the program's own write, so that write's change is skipped.
  ASSERT_TRUE(set_clipboard_text("copied back").ok());
  ASSERT_TRUE(board->wait_until_idle());
  board->set_text("after");
  board->fire_change();
  ASSERT_TRUE(board->wait_until_idle());
  // Stored in order: once "after" is stored, so is whatever came before it.
  EXPECT_TRUE(newest("after"));
  // Two rows: "seen by the watcher" and "after"; "copied back" was never stored.
  EXPECT_EQ(items(), 2);
}

// Quitting stops the watcher: what it has read is stored before it ends,
// unless the time for that has run out, which it says.
TEST_F(CaptureTest, AStoppedWatcherStoresWhatItReadUntilItsTimeRunsOut) {
  struct Case {
    bool out_of_time;
    std::int64_t stored;
  };
  for (const Case c : {Case{false, 3}, Case{true, 0}}) {
    SCOPED_TRACE(c.out_of_time ? "out of time" : "in time");
    exec("DELETE FROM clipboard_items");
    // Each case gets a fresh backlog, so its counters start at zero.
    monitor.backlog = std::make_shared<CaptureBacklog>();
    const auto in_a_minute = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // store_until is in steady-clock ticks. A value of 1 is long past, so the out-of-time case
    // stores none of the three changes, while a minute ahead leaves time to store them all.
    monitor.backlog->store_until = c.out_of_time ? 1 : in_a_minute.time_since_epoch().count();
    auto listener = board->make_listener();
    ::testing::internal::CaptureStderr();
    std::thread watching([&] { (void)run_clipboard_listener(monitor, *listener); });
    for (const char* text : {"one", "two", "three"}) {
      board->set_text(text);
      board->fire_change();
      ASSERT_TRUE(board->wait_until_idle());
    }
    // Stopping the listener ends run_clipboard_listener, and join waits for what it stores on the
    // way out.
    listener->stop();
    watching.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(items(), c.stored);
    EXPECT_EQ(monitor.backlog->waiting.load(), 0u);
    // Nothing is left waiting either way. dropped is 3 minus the stored count: 0 in time, 3 out of
    // time.
    EXPECT_EQ(monitor.backlog->dropped.load(), std::size_t(3 - c.stored));
    // The "were not stored" line is logged only when time ran out.
    EXPECT_EQ(
        err.find("3 clipboard changes read before quitting were not stored") != std::string::npos,
        c.out_of_time)
        << err;
  }
}

}  // namespace
}  // namespace tandrell::testing
