#include "clipboard/images/file_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "database/database.h"
#include "image_fixtures.h"
#include "platform/known_folders.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

using images::PixelLayout;

class NoFolders final : public platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
  std::optional<std::filesystem::path> roaming_app_data() const override { return std::nullopt; }
  std::optional<std::filesystem::path> profile() const override { return std::nullopt; }
  std::optional<std::filesystem::path> temp() const override { return std::nullopt; }
};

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
  auto dir = get_images_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, folders.local() / ".tandrell" / "images");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  std::filesystem::remove_all(*dir);
  auto storage = new_file_storage();
  ASSERT_TRUE(storage.ok());
  EXPECT_EQ(storage->images_dir, *dir);
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

// Start-up removes what no row names: a picture written just before the
// program ended, ahead of its row. What a row names, by path or by its id,
// stays.
TEST(ImagesFolder, FilesNoRowNamesAreRemovedAtStart) {
  ScopedKnownFolders folders;
  auto db = init_database();
  ASSERT_TRUE(db.ok()) << db.error();
  auto dir = get_images_dir();
  ASSERT_TRUE(dir.ok());
  const auto row = [&](const std::string& id, const std::string& image_path) {
    Status st = (*db)->with_lock([&](sql::Connection& c) -> Status {
      auto stmt = c.prepare(
          "INSERT INTO clipboard_items (id, content_type, content_text, image_path, created_at) "
          "VALUES (?1, 'image', 'Image', ?2, '2025-01-01T00:00:00Z')");
      if (!stmt) return stmt.take_error();
      stmt->bind(1, id).bind(2, image_path);
      auto done = stmt->execute();
      if (!done) return done.take_error();
      return ok_status();
    });
    ASSERT_TRUE(st.ok()) << st.error();
  };
  row("picture-id", (*dir / "picture-id.png").string());
  row("files-id", (*dir / "copy-of-a-file.pdf").string());
  row("synced-id", "");
  const std::vector<std::string> kept = {"picture-id.png", "copy-of-a-file.pdf", "synced-id.jpg",
                                         "synced-id_report.txt"};
  const std::vector<std::string> unnamed = {"written-before-its-row.png", "stray.bin"};
  for (const auto& name : kept) write_file(*dir / name, "x");
  for (const auto& name : unnamed) write_file(*dir / name, "x");

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(remove_unnamed_files(*dir, **db), unnamed.size());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Removed 2 picture files that no history row names\n");
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(*dir / name)) << name;
  for (const auto& name : unnamed) EXPECT_FALSE(std::filesystem::exists(*dir / name)) << name;

  // Rows that cannot be read: nothing goes.
  write_file(*dir / "another.png", "x");
  ASSERT_TRUE((*db)
                  ->with_lock([](sql::Connection& c) {
                    return c.exec("ALTER TABLE clipboard_items RENAME TO moved_away");
                  })
                  .ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(remove_unnamed_files(*dir, **db), 0u);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::exists(*dir / "another.png"));
}

TEST(ImagesFolder, FallsBackToTheProfileAndReportsFailures) {
  TempDir home;
  platform::set_known_folders(std::make_shared<OnlyProfile>(home.path()));
  auto dir = get_images_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, home.path() / ".tandrell" / "images");

  // A plain file where the folder should be.
  std::filesystem::remove_all(*dir);
  write_file(*dir, "x");
  auto blocked = get_images_dir();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Failed to create images directory: ", 0), 0u) << blocked.error();

  platform::set_known_folders(std::make_shared<NoFolders>());
  auto none = new_file_storage();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Could not determine home directory");
  platform::set_known_folders(nullptr);
}

class Storage : public ::testing::Test {
 protected:
  TempDir dir;
  FileStorage storage{dir.path()};
};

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
  auto floaty = save_image(storage, "f", gradient(3, 3, PixelLayout::Rgb32F));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(floaty.ok());
  EXPECT_EQ(floaty.error().rfind("Failed to save image: ", 0), 0u);
  EXPECT_EQ(log.find("SAVED OK"), std::string::npos);

  // A file where the folder should be: the folder cannot be made again.
  write_file(dir.path() / "blocked", "not a folder");
  FileStorage blocked{dir.path() / "blocked"};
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
  FileStorage gone{dir.path() / "removed"};
  auto raw = write_image_bytes(gone, "g", std::vector<uint8_t>{1, 2});
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(std::filesystem::status(gone.images_dir).permissions(),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(*raw).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Storage, FileIdsNeverLeaveTheFolder) {
  for (const char* id : {"", ".", "..", "../x", "a/b", "/etc/x"}) {
    EXPECT_FALSE(write_image_bytes(storage, id, std::vector<uint8_t>{1}).ok()) << id;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_image(storage, id, gradient(2, 2, PixelLayout::Rgb8)).ok()) << id;
    ::testing::internal::GetCapturedStderr();
  }
}

TEST_F(Storage, RawBytesAreWrittenUnchanged) {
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
  for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
}

TEST_F(Storage, CopiesKeepTheExtensionOrUseBin) {
  TempDir src;
  write_file(src.path() / "song.MP3", "music");
  write_file(src.path() / "notes", "text");
  auto a = copy_into_storage(dir.path(), src.path() / "song.MP3");
  auto b = copy_into_storage(dir.path(), src.path() / "notes");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->extension(), ".MP3");
  EXPECT_EQ(a->stem().string().size(), 36u);  // a new UUID
  EXPECT_EQ(b->extension(), ".bin");
  EXPECT_EQ(read_file(*a), "music");
  EXPECT_EQ(file_size_of(*a), 5u);
  EXPECT_FALSE(file_size_of(src.path() / "missing").has_value());
  auto missing = copy_into_storage(dir.path(), src.path() / "missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace tandrell::testing
