/*
 * Tests where the images folder lives and how file storage writes into it while keeping a record
 * in the history database. Every write goes through a FileStorage that pairs the folder with a
 * Database. Each file name is recorded in that history before the file is written, and a storage
 * without a history writes nothing. At start-up, remove_released_files deletes only files this
 * history recorded that no row names any longer, and prints how many it removed. Helpers insert
 * and delete history rows with raw SQL, so tests control which files the rows name.
 */
#include "clipboard/images/file_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "database/database.h"
#include "image_fixtures.h"
#include "platform/known_folders.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

using images::PixelLayout;

// Reports no folder at all, which makes get_images_dir fail with the home-directory error.
class NoFolders final : public platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
  std::optional<std::filesystem::path> roaming_app_data() const override { return std::nullopt; }
  std::optional<std::filesystem::path> profile() const override { return std::nullopt; }
  std::optional<std::filesystem::path> temp() const override { return std::nullopt; }
};

// Reports only the profile folder, so the images folder falls back to profile/.tandrell/images.
class OnlyProfile final : public platform::KnownFolders {
 public:
  explicit OnlyProfile(std::filesystem::path home) : home_(std::move(home)) {}
  std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
  std::optional<std::filesystem::path> roaming_app_data() const override { return std::nullopt; }
  std::optional<std::filesystem::path> profile() const override { return home_; }
  std::optional<std::filesystem::path> temp() const override { return std::nullopt; }

 private:
  std::filesystem::path home_;
};

TEST(ImagesFolder, LivesInTheDataFolderAndIsMadeAgainWhenRemoved) {
  ScopedKnownFolders folders;
  auto db = init_database();
  ASSERT_TRUE(db.ok()) << db.error();
  auto dir = get_images_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, folders.local() / ".tandrell" / "images");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  // Removing the folder shows that new_file_storage creates it again and keeps the database
  // pointer as its history.
  std::filesystem::remove_all(*dir);
  auto storage = new_file_storage(**db);
  ASSERT_TRUE(storage.ok());
  EXPECT_EQ(storage->images_dir, *dir);
  EXPECT_EQ(storage->history, db->get());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

// One statement on a row of the history: ?1 is the item id, ?2 its path.
void on_row(Database& db, const char* statement, const std::string& id,
            const std::string& image_path = {}) {
  // Runs the statement while holding the database lock. A failed prepare or execute becomes the
  // returned Status and fails the test.
  Status st = db.with_lock([&](sql::Connection& c) -> Status {
    auto stmt = c.prepare(statement);
    if (!stmt) return stmt.take_error();
    stmt->bind(1, id).bind(2, image_path);
    auto done = stmt->execute();
    if (!done) return done.take_error();
    return ok_status();
  });
  ASSERT_TRUE(st.ok()) << st.error();
}

// Inserts an image row where only the id and path vary; the type, text and timestamp are fixed.
void insert_row(Database& db, const std::string& id, const std::string& image_path) {
  on_row(db,
         "INSERT INTO clipboard_items (id, content_type, content_text, image_path, created_at) "
         "VALUES (?1, 'image', 'Image', ?2, '2025-01-01T00:00:00Z')",
         id, image_path);
}

// The history lets go of a row.
void delete_row(Database& db, const std::string& id) {
  on_row(db, "DELETE FROM clipboard_items WHERE id = ?1", id);
}

// remove_released_files reports on standard output, so the output is captured and handed back
// through out when out is given.
std::size_t clean_up(const std::filesystem::path& dir, Database& db, std::string* out = nullptr) {
  ::testing::internal::CaptureStdout();
  const std::size_t removed = remove_released_files(dir, db);
  const std::string said = ::testing::internal::GetCapturedStdout();
  if (out != nullptr) *out = said;
  return removed;
}

// Start-up removes what this history wrote and let go of: the file of a row
// it deleted, a picture written just before the program ended, ahead of its
// row. What a row names, by path or by its id, stays; so does every file the
// history never recorded, which another history may still name.
TEST(ImagesFolder, OnlyFilesThisHistoryRecordedAndLetGoAreRemoved) {
  ScopedKnownFolders folders;
  auto db = init_database();
  ASSERT_TRUE(db.ok()) << db.error();
  auto dir = get_images_dir();
  ASSERT_TRUE(dir.ok());
  // Built by hand from the folder and the raw database pointer, as new_file_storage does above.
  const FileStorage storage{*dir, db->get()};
  const auto write = [&](const std::string& name) {
    ASSERT_TRUE(write_named_file(storage, name, std::vector<uint8_t>{1}).ok()) << name;
  };
  // All six are written through storage, so each name is recorded before its file exists.
  for (const char* name : {"picture.png", "synced-id.jpg", "synced-id_report.txt", "let-go.png",
                           "written-before-its-row.png", "gone-by-hand.png"}) {
    write(name);
  }
  insert_row(**db, "picture-id", (*dir / "picture.png").string());
  // An empty path keeps files by id: synced-id.jpg and synced-id_report.txt both start with this
  // row's id and stay.
  insert_row(**db, "synced-id", "");
  insert_row(**db, "let-go-id", (*dir / "let-go.png").string());
  // Recorded, named by a row, then let go, so let-go.png is due for removal.
  delete_row(**db, "let-go-id");
  // Removed by hand, so clean-up finds nothing there and does not count it.
  std::filesystem::remove(*dir / "gone-by-hand.png");
  // Not recorded by this history: another one's, or one from before the
  // record, which its row makes this history's.
  write_file(*dir / "other-history.png", "x");
  // write_file goes around storage, so neither this file nor the one above is recorded.
  write_file(*dir / "older.png", "x");
  insert_row(**db, "older-id", (*dir / "older.png").string());

  std::string said;
  // 2 is let-go.png plus written-before-its-row.png, the only recorded files that no row names.
  EXPECT_EQ(clean_up(*dir, **db, &said), 2u);
  EXPECT_EQ(said, "Removed 2 picture files that no history row names\n");
  for (const char* name : {"picture.png", "synced-id.jpg", "synced-id_report.txt",
                           "other-history.png", "older.png"}) {
    EXPECT_TRUE(std::filesystem::exists(*dir / name)) << name;
  }
  for (const char* name : {"let-go.png", "written-before-its-row.png"}) {
    EXPECT_FALSE(std::filesystem::exists(*dir / name)) << name;
  }

  // Let go later: the older file goes too; the record keeps nothing gone.
  delete_row(**db, "older-id");
  // Exactly one file goes, older.png, which its row's path had made this history's. Afterwards the
  // record lists nothing released.
  EXPECT_EQ(clean_up(*dir, **db), 1u);
  EXPECT_FALSE(std::filesystem::exists(*dir / "older.png"));
  auto left = (*db)->released_stored_files(*dir);
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());

  // Rows that cannot be read: nothing goes.
  write("another.png");
  // Renaming the table makes the rows unreadable, so clean-up removes nothing. Standard error is
  // captured and dropped to keep the test output quiet.
  ASSERT_TRUE((*db)
                  ->with_lock([](sql::Connection& c) {
                    return c.exec("ALTER TABLE clipboard_items RENAME TO moved_away");
                  })
                  .ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(clean_up(*dir, **db), 0u);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::exists(*dir / "another.png"));
}

// The history moved aside, as the start-up error dialog advises: the empty
// one in its place removes none of its files, and the old one put back finds
// every file its rows name. Its own let-go files it removes all the same.
TEST(ImagesFolder, AHistoryInAnotherOnesPlaceRemovesNoneOfItsFiles) {
  ScopedKnownFolders folders;
  auto dir = get_images_dir();
  ASSERT_TRUE(dir.ok());
  // The history file sits in the data folder, and the test swaps what lies at this path.
  const auto db_file = folders.local() / ".tandrell" / "tandrell.db";
  std::vector<std::string> names;
  {
    auto old = init_database_at(db_file);
    ASSERT_TRUE(old.ok()) << old.error();
    const FileStorage storage{*dir, old->get()};
    for (const char* id : {"a", "b", "c"}) {
      // The stored name is the id plus an extension, e.g. id "a" gives a.png, which the checks
      // below rely on.
      auto path = write_image_bytes(storage, id, std::vector<uint8_t>{1});
      ASSERT_TRUE(path.ok());
      insert_row(**old, id, path->string());
      names.push_back(path->filename().string());
    }
    // The copy gets a new name, which is also recorded and given a row.
    auto copy = copy_into_storage(storage, *dir / "a.png");
    ASSERT_TRUE(copy.ok());
    insert_row(**old, "copy", copy->string());
    names.push_back(copy->filename().string());
  }
  // With the old history moved aside, a fresh one at the same path has no record of the four files
  // and must remove none of them.
  std::filesystem::rename(db_file, folders.root() / "aside.db");
  {
    auto empty = init_database_at(db_file);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(clean_up(*dir, **empty), 0u);
    // mine.png is recorded only in this fresh history.
    auto mine = write_image_bytes(FileStorage{*dir, empty->get()}, "mine", std::vector<uint8_t>{1});
    ASSERT_TRUE(mine.ok());
    insert_row(**empty, "mine", mine->string());
  }
  for (const auto& name : names) EXPECT_TRUE(std::filesystem::exists(*dir / name)) << name;

  // The fresh history moves away and the old one returns to its path.
  std::filesystem::rename(db_file, folders.root() / "other.db");
  std::filesystem::rename(folders.root() / "aside.db", db_file);
  auto back = init_database_at(db_file);
  ASSERT_TRUE(back.ok());
  // The old history's rows name all its files, and mine.png is not in its record, so nothing goes.
  EXPECT_EQ(clean_up(*dir, **back), 0u);
  for (const auto& name : names) EXPECT_TRUE(std::filesystem::exists(*dir / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(*dir / "mine.png"));
  delete_row(**back, "a");
  // Deleting row a releases exactly a.png. mine.png stays because this history never recorded it.
  EXPECT_EQ(clean_up(*dir, **back), 1u);
  EXPECT_FALSE(std::filesystem::exists(*dir / "a.png"));
  EXPECT_TRUE(std::filesystem::exists(*dir / "mine.png"));
}

TEST(ImagesFolder, FallsBackToTheProfileAndReportsFailures) {
  TempDir home;
  platform::set_known_folders(std::make_shared<OnlyProfile>(home.path()));
  auto dir = get_images_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, home.path() / ".tandrell" / "images");

  // A plain file where the folder should be.
  std::filesystem::remove_all(*dir);
  // A plain file at the folder's path makes creating the folder fail. rfind(..., 0) == 0 checks
  // that the error starts with the prefix.
  write_file(*dir, "x");
  auto blocked = get_images_dir();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Failed to create images directory: ", 0), 0u) << blocked.error();

  // With no folder known at all, the error names the home directory.
  platform::set_known_folders(std::make_shared<NoFolders>());
  auto none = get_images_dir();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Could not determine home directory");
  platform::set_known_folders(nullptr);
}

// The images folder and the history file live in separate temporary folders, so listing the images
// folder finds only stored files. The history is opened with value(), so opening it must succeed.
class Storage : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir history_dir;
  std::shared_ptr<Database> history =
      init_database_at(history_dir.path() / "tandrell.db").value();
  FileStorage storage{dir.path(), history.get()};

  std::vector<std::string> recorded() {
    // No row names anything here: every recorded name is released.
    auto names = history->released_stored_files(dir.path());
    EXPECT_TRUE(names.ok());
    // Sorted so the comparison ignores the order of the record.
    std::sort(names->begin(), names->end());
    return *names;
  }
};

// Recorded first: a write cut short, or a row that never comes, leaves a file
// the history knows as its own.
TEST_F(Storage, EveryFileIsRecordedInTheHistoryBeforeItIsWritten) {
  TempDir src;
  write_file(src.path() / "notes.txt", "text");
  ::testing::internal::CaptureStderr();
  // Standard error is captured because save_image logs each save there.
  ASSERT_TRUE(save_image(storage, "saved", gradient(2, 2, PixelLayout::Rgb8)).ok());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(write_image_bytes(storage, "raw", std::vector<uint8_t>{1}).ok());
  ASSERT_TRUE(write_named_file(storage, "item_report.txt", std::vector<uint8_t>{1}).ok());
  auto copy = copy_into_storage(storage, src.path() / "notes.txt");
  ASSERT_TRUE(copy.ok());
  std::vector<std::string> written;
  // Lists what reached the folder: the four files written by the four entry points.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    written.push_back(entry.path().filename().string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(recorded(), written);

  // A copy whose source is missing was recorded all the same; nothing is
  // there to remove.
  ASSERT_FALSE(copy_into_storage(storage, src.path() / "missing.txt").ok());
  EXPECT_EQ(recorded().size(), written.size() + 1);

  // No history to record in: nothing is written.
  const FileStorage unrecorded{dir.path() / "unrecorded"};
  EXPECT_FALSE(write_image_bytes(unrecorded, "x", std::vector<uint8_t>{1}).ok());
  EXPECT_FALSE(copy_into_storage(unrecorded, src.path() / "notes.txt").ok());
  // Both writes fail before even creating the folder.
  EXPECT_FALSE(std::filesystem::exists(unrecorded.images_dir));
}

// Saves twice under one id: a 3x3 L8 picture, then a 7x5 Rgba8 one. Only the second log is kept
// and checked.
TEST_F(Storage, SaveImageWritesPngAndLogsEachTime) {
  auto picture = gradient(7, 5, PixelLayout::Rgba8);
  std::string log;
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStderr();
    auto path = save_image(storage, "abc", i == 0 ? gradient(3, 3, PixelLayout::L8) : picture);
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, dir.path() / "abc.png");
  }
  // The log ends with the size of the file on disk, read here after the second save.
  const auto size = std::filesystem::file_size(dir.path() / "abc.png");
  EXPECT_EQ(
      log,
      "[DEBUG file_storage.save_image]\n  id: abc\n  path: " + (dir.path() / "abc.png").string() +
          "\n  image dimensions: 7x5\n  color type: Rgba8\n  SAVED OK: " + std::to_string(size) +
          " bytes\n");
  auto back = images::decode_image([&] {
    auto s = read_file(dir.path() / "abc.png");
    return std::vector<uint8_t>(s.begin(), s.end());
  }());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->samples, picture.samples);  // replaced, full size, lossless
}

TEST_F(Storage, FailuresCarryTheirPrefix) {
  ::testing::internal::CaptureStderr();
  // A float pixel layout is refused. The error carries the save prefix, and no SAVED OK line is
  // logged.
  auto floaty = save_image(storage, "f", gradient(3, 3, PixelLayout::Rgb32F));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(floaty.ok());
  EXPECT_EQ(floaty.error().rfind("Failed to save image: ", 0), 0u);
  EXPECT_EQ(log.find("SAVED OK"), std::string::npos);

  // A file where the folder should be: the folder cannot be made again.
  write_file(dir.path() / "blocked", "not a folder");
  // With storage pointing at a plain file, both write paths fail, each with its own prefix before
  // the system's reason.
  FileStorage blocked{dir.path() / "blocked", history.get()};
  ::testing::internal::CaptureStderr();
  auto unwritable = save_image(blocked, "g", gradient(3, 3, PixelLayout::Rgb8));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error(), "Failed to save image: Not a directory");
  auto raw = write_image_bytes(blocked, "g", std::vector<uint8_t>{1, 2});
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error(), "Failed to write image file: Not a directory");
}

TEST_F(Storage, AFolderRemovedMeanwhileIsMadeAgainPrivate) {
  FileStorage gone{dir.path() / "removed", history.get()};
  auto raw = write_image_bytes(gone, "g", std::vector<uint8_t>{1, 2});
  ASSERT_TRUE(raw.ok()) << raw.error();
  // A folder made again gets owner-only access, owner_all, and the file gets owner read and write
  // only.
  EXPECT_EQ(std::filesystem::status(gone.images_dir).permissions(),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(*raw).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Storage, FileIdsNeverLeaveTheFolder) {
  // Empty, dot and dot-dot ids, ids with a separator, and absolute paths are refused by both write
  // paths.
  for (const char* id : {"", ".", "..", "../x", "a/b", "/etc/x"}) {
    EXPECT_FALSE(write_image_bytes(storage, id, std::vector<uint8_t>{1}).ok()) << id;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_image(storage, id, gradient(2, 2, PixelLayout::Rgb8)).ok()) << id;
    ::testing::internal::GetCapturedStderr();
  }
}

TEST_F(Storage, RawBytesAreWrittenUnchanged) {
  // Contains a NUL byte. The string below is built with length 7 so the comparison includes it.
  const std::vector<uint8_t> junk = {'n', 'o', 't', 0, 'p', 'n', 'g'};
  auto path = write_image_bytes(storage, "raw", junk);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(read_file(*path), std::string("not\0png", 7));
}

TEST(FileNames, Extensions) {
  struct Case {
    const char* path;
    std::optional<std::string> ext;
  } cases[] = {{"/m/song.MP3", "MP3"},        {"/m/archive.tar.gz", "gz"},
               {"/m/.bashrc", std::nullopt},  {"/m/.config.json", "json"},
               {"/m/README", std::nullopt},   {"/m/a.", ""},
               {"/m.d/README", std::nullopt}, {"/m/..", std::nullopt}};
  // Per the cases, the extension follows the last dot of the file name, with its case kept. A name
  // whose only dot is leading has none, a trailing dot gives an empty one, and dots in folder
  // names are ignored.
  for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
}

TEST_F(Storage, CopiesKeepTheExtensionOrUseBin) {
  TempDir src;
  write_file(src.path() / "song.MP3", "music");
  write_file(src.path() / "notes", "text");
  auto a = copy_into_storage(storage, src.path() / "song.MP3");
  auto b = copy_into_storage(storage, src.path() / "notes");
  ASSERT_TRUE(a.ok() && b.ok());
  // The extension keeps its case, and a name without one gets .bin.
  EXPECT_EQ(a->extension(), ".MP3");
  EXPECT_EQ(a->stem().string().size(), 36u);  // a new UUID
  EXPECT_EQ(b->extension(), ".bin");
  EXPECT_EQ(read_file(*a), "music");
  EXPECT_EQ(file_size_of(*a), 5u);
  // file_size_of gives no value for a missing file, and copying a missing file fails with a
  // message.
  EXPECT_FALSE(file_size_of(src.path() / "missing").has_value());
  auto missing = copy_into_storage(storage, src.path() / "missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace tandrell::testing
