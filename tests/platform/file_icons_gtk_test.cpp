/*
 * Checks that the GTK icon source gives a 32x32 RGBA icon with some visible pixel for a text file,
 * a binary file and a folder, gives nothing for a missing path, and answers four threads at once.
 * The fixed source gives an icon only for paths that exist.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/file_icons.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

TEST(GtkFileIcons, FilesAndFoldersGetAThemeIcon) {
  auto icons = platform::make_gtk_file_icons();
  TempDir dir;
  write_file(dir.path() / "notes.txt", "hello");
  // The explicit length of 4 keeps the embedded NUL bytes, which a plain C string would cut off.
  write_file(dir.path() / "data.bin", std::string("\0\1\2\3", 4));
  for (const auto& path : {dir.path() / "notes.txt", dir.path() / "data.bin", dir.path()}) {
    auto icon = icons->icon_for(path);
    ASSERT_TRUE(icon.has_value()) << path;
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    bool visible = false;
    // Alpha is every fourth byte, starting at index 3.
    for (size_t i = 3; i < icon->rgba.size(); i += 4) visible |= icon->rgba[i] != 0;
    EXPECT_TRUE(visible) << path;
  }
  EXPECT_FALSE(icons->icon_for(dir.path() / "missing.txt").has_value());
}

TEST(GtkFileIcons, ServeSeveralThreadsAtOnce) {
  auto icons = platform::make_gtk_file_icons();
  TempDir dir;
  write_file(dir.path() / "a.pdf", "%PDF-1.4");
  std::vector<std::thread> threads;
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of found, so the threads share no counter; 20 calls
    // each should give 20 hits.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) found[t] += icons->icon_for(dir.path() / "a.pdf").has_value();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(found, std::vector<int>(4, 20));
}

TEST(FixedFileIcons, GiveOneSquareForEveryExistingPath) {
  auto icons = platform::make_fixed_file_icons();
  TempDir dir;
  auto icon = icons->icon_for(dir.path());
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_FALSE(icons->icon_for(dir.path() / "missing").has_value());
}

}  // namespace
}  // namespace tandrell::testing
