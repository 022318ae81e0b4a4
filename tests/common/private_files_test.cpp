// Private folders and files written whole: rights read back from the files,
// and writes cut short by a full disk (a file size limit plays it).
#include "common/private_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include "support/test_env.h"

namespace tandrell::files {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Only the permission bits are returned. lstat reads a link's own mode rather than its target's.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sorted so comparisons don't depend on directory order. Any leftover temporary file would show up
// in the list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PrivateFiles, FoldersAreMadeAndTightenedToTheUserAlone) {
  TempDir tmp;
  const fs::path deep = tmp.path() / "a" / "b" / "c";
  ASSERT_TRUE(ensure_private_dir(deep).ok());
  EXPECT_EQ(mode_of(tmp.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  ::chmod(deep.c_str(), 0755);
  ASSERT_TRUE(ensure_private_dir(deep).ok());
  EXPECT_EQ(mode_of(deep), 0700u);
  write_file(tmp.path() / "file", "x");
  // A path that exists but is not a folder is reported as an error and left in place.
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "file").ok());

  // A whole tree: folders 0700, files 0600, links left alone.
  write_file(deep / "f", "x");
  ::chmod((deep / "f").c_str(), 0644);
  ::chmod((tmp.path() / "a" / "b").c_str(), 0755);
  fs::create_symlink("/etc/hostname", deep / "link");
  const auto target_mode = mode_of("/etc/hostname");
  // The 2 matches the two entries loosened above, file f and folder b. Folders already at 0700 and
  // the link are not counted.
  EXPECT_EQ(make_tree_private(tmp.path() / "a"), 2u);
  EXPECT_EQ(mode_of(deep / "f"), 0600u);
  EXPECT_EQ(mode_of(tmp.path() / "a" / "b"), 0700u);
  // The link target's mode is unchanged, so the link was not followed.
  EXPECT_EQ(mode_of("/etc/hostname"), target_mode);
}

TEST(PrivateFiles, WritesReplaceWholeAndCopiesNeverReplace) {
  TempDir tmp;
  const fs::path file = tmp.path() / "x.png";
  ASSERT_TRUE(write_file_atomically(file, bytes("first")).ok());
  EXPECT_EQ(mode_of(file), 0600u);
  // A large file goes to the disk in pieces while it is written: every byte
  // lands, in order, the last piece short.
  std::string large(3 * 1024 * 1024 + 12345, '\0');
  // Every byte depends on its index and its 4096-byte block, so a misplaced, repeated or missing
  // piece changes the read-back.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7 + i / 4096);
  ASSERT_TRUE(write_file_atomically(file, bytes(large)).ok());
  EXPECT_EQ(read_file(file), large);
  // A shorter write after a longer one must leave no tail of the old content.
  ASSERT_TRUE(write_file_atomically(file, bytes("second, longer")).ok());
  EXPECT_EQ(read_file(file), "second, longer");

  const fs::path copy = tmp.path() / "copy.bin";
  ASSERT_TRUE(copy_file_atomically(file, copy).ok());
  EXPECT_EQ(read_file(copy), "second, longer");
  EXPECT_EQ(mode_of(copy), 0600u);
  // The copy refuses an existing target; the error is the system's text for EEXIST.
  auto again = copy_file_atomically(file, copy);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists");
  auto missing = copy_file_atomically(tmp.path() / "missing", tmp.path() / "other");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"copy.bin", "x.png"}));
}

TEST(PrivateFiles, AWriteCutShortLeavesTheOldFileAndNothingElse) {
  TempDir tmp;
  const fs::path file = tmp.path() / "x.png";
  ASSERT_TRUE(write_file_atomically(file, bytes("old")).ok());
  const std::string big(256 * 1024, 'b');
  write_file(tmp.path() / "source", big);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ would kill the process at the limit. Ignoring it turns the oversize write into an
  // EFBIG error ("File too large").
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  // 64 KiB is below the 256 KiB payload, so both the write and the copy fail partway.
  limit.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto written = write_file_atomically(file, bytes(big));
  auto copied = copy_file_atomically(tmp.path() / "source", tmp.path() / "copy");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "File too large");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(read_file(file), "old");
  // Neither a partial temporary file nor the copy target remains.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"source", "x.png"}));

  // What a process that ended mid-write left is cleared away.
  write_file(tmp.path() / (std::string(kPartialPrefix) + "abc123"), "part");
  remove_partial_files(tmp.path());
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"source", "x.png"}));
}

}  // namespace
}  // namespace tandrell::files
