// Writes that rename a file into place flush its folder afterwards, so the
// new name survives a power loss before anything (a history row) refers to
// it. The test binary puts its own fsync in front of the C library's and
// notes, for every folder flushed, whether the file was in it by then.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/private_files.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::mutex g_mutex;
fs::path g_watched;                  // the file whose folder the test waits to see flushed
std::vector<bool> g_folder_flushes;  // per folder flush: was the file there?

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::lock_guard lock(g_mutex);
    if (!g_watched.empty()) g_folder_flushes.push_back(fs::exists(g_watched));
  }
  return real(fd);
}

namespace tandrell::files {
namespace {

std::vector<bool> flushes_while(const fs::path& watched, const std::function<Status()>& write) {
  {
    std::lock_guard lock(g_mutex);
    g_watched = watched;
    g_folder_flushes.clear();
  }
  EXPECT_TRUE(write().ok());
  std::lock_guard lock(g_mutex);
  g_watched.clear();
  return g_folder_flushes;
}

TEST(FolderSync, TheFolderIsFlushedOnceTheNewNameIsInIt) {
  testing::TempDir tmp;
  const std::string text = "picture bytes";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  const fs::path written = tmp.path() / "a.png";
  EXPECT_EQ(flushes_while(written, [&] { return write_file_atomically(written, bytes); }),
            std::vector<bool>{true});

  const fs::path copied = tmp.path() / "copy.bin";
  EXPECT_EQ(flushes_while(copied, [&] { return copy_file_atomically(written, copied); }),
            std::vector<bool>{true});
}

}  // namespace
}  // namespace tandrell::files
