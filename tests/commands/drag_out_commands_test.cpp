// The drag-out commands against real folders: names from the page, the files
// they write (content, rights, links in the way), drag icon sizes, copies
// that come out short, the drag folder's place and clean-up, and reveal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "clipboard/images/image_codec.h"
#include "clipboard/images/thumbnails.h"
#include "commands/drag_out_commands.h"
#include "platform/file_manager.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

namespace fs = std::filesystem;
using namespace commands;

// Builds a w by h RGBA picture with every sample set to 200 and returns it as PNG bytes; the tests
// rely on the encoding succeeding.
std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * h * 4, 200);
  auto picture = images::make_picture(w, h, images::PixelLayout::Rgba8, std::move(samples));
  return images::encode_png(*picture).value();
}

// Decodes the file and checks that its bytes really are PNG, then returns width and height. On a
// failed decode it records the failure and returns {0, 0}, so the size comparison that follows
// fails too instead of reading a picture that is not there.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  const std::string bytes = read_file(path);
  auto picture = images::decode_image(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(picture.ok()) << path;
  if (!picture.ok()) return {0, 0};
  EXPECT_EQ(images::sniff_format(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
            images::ImageFormat::Png);
  return {picture->width, picture->height};
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  write_file(p, std::string(bytes.begin(), bytes.end()));
}

// Uses lstat so that a symbolic link reports its own mode rather than its target's. Masking with
// 0777 keeps only the permission bits, so a result such as 0600 compares directly.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class DragOutTest : public ::testing::Test {
 protected:
  // Each test gets a fresh, empty folder that only its owner may enter. The tests pass this folder
  // to the commands in place of the drag folder.
  void SetUp() override {
    folder = dir.path() / "drag";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  TempDir dir;
  fs::path folder;
};

// --- names from the page ---------------------------------------------------

TEST_F(DragOutTest, NamesThatLeaveTheFolderOrNameNothingAreRefused) {
  // All three writers must give this exact message for every bad name.
  const std::string refused = "Invalid filename: path traversal not allowed";
  write_bytes(dir.path() / "p.png", png(4, 4));
  // Covers a bare parent step, ".." inside a name, both kinds of separator, the empty name, ".",
  // and a three-byte name with a NUL in the middle. The explicit length keeps the NUL; a plain
  // literal would end the string there.
  for (const std::string& name :
       {std::string(".."), std::string("a..b"), std::string("../x"), std::string("a/b"),
        std::string("a\\b"), std::string(""), std::string("."), std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(create_temp_link_file(folder, "https://x/", name).error(), refused);
    EXPECT_EQ(create_temp_text_file(folder, "t", name).error(), refused);
    EXPECT_EQ(
        prepare_image_for_drag(folder, (dir.path() / "p.png").string(), name, std::nullopt).error(),
        refused);
  }
  // The folder is still empty, which shows that each refusal happened before anything was written.
  EXPECT_TRUE(fs::is_empty(folder));
  // A leading dot on its own is accepted, so the ".." check is about the pair, not about any dot.
  EXPECT_TRUE(is_plain_file_name("My_App_20240305_140709.png"));
  EXPECT_TRUE(is_plain_file_name(".hidden"));
}

// --- link and text files -----------------------------------------------------

TEST_F(DragOutTest, LinkAndTextFilesGetTheirSuffixAndContent) {
  struct Case {
    std::string given, link_name, text_name;
  } cases[] = {
      {"page", "page.url", "page.txt"},
      {"page.url", "page.url", "page.url.txt"},
      {"page.URL", "page.URL.url", "page.URL.txt"},
      {"notes.txt", "notes.txt.url", "notes.txt"},
  };
  // The suffix check is exact and case-sensitive. As a link, "page.url" keeps its name while
  // "page.URL" still gets ".url" added. A name already ending in ".txt" gets ".url" as a link but
  // stays unchanged as a text file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto link = create_temp_link_file(folder, "https://example.com/a?b=1", c.given);
    ASSERT_TRUE(link.ok()) << link.error();
    EXPECT_EQ(fs::path(*link), folder / c.link_name);
    // The link file uses the shortcut format with CRLF line ends, and the query string is kept as
    // given.
    EXPECT_EQ(read_file(*link), "[InternetShortcut]\r\nURL=https://example.com/a?b=1\r\n");
    auto text = create_temp_text_file(folder, "héllo\nworld", c.given);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(fs::path(*text), folder / c.text_name);
    EXPECT_EQ(read_file(*text), "héllo\nworld");
    // Text files are written readable and writable by their owner only.
    EXPECT_EQ(mode_of(*text), 0600u);
  }
  // Only the finished files stay: nothing half-written is left beside them.
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".part-")) << e.path();
  }
}

// A CR or LF in the URL would start a new line, and so a new key, in the shortcut file. The writer
// refuses such a URL and writes nothing.
TEST_F(DragOutTest, ALinkWithALineBreakWritesNoFile) {
  EXPECT_EQ(create_temp_link_file(folder, "https://x/\r\nIconFile=/etc/passwd", "l").error(),
            "Failed to write url file: the URL holds a line break");
  // Here both the name and the URL are bad, and the name error comes back, so names are checked
  // first.
  EXPECT_EQ(create_temp_link_file(folder, "https://x/\n", "../l").error(),
            "Invalid filename: path traversal not allowed");
  EXPECT_TRUE(fs::is_empty(folder));
}

// A symbolic link already sits at the target name. Writing must replace the link itself and leave
// the file it points to untouched.
TEST_F(DragOutTest, ALinkInTheWayIsReplacedNotFollowed) {
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "keep me");
  fs::create_symlink(victim, folder / "note.txt");
  auto text = create_temp_text_file(folder, "new", "note");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder / "note.txt"));
  EXPECT_EQ(read_file(folder / "note.txt"), "new");
}

// A directory occupies the text file's name, and the link is aimed at a folder that does not
// exist. Both failures come back as errors carrying the writer's prefix, not as success.
TEST_F(DragOutTest, AWriteThatFailsSaysSo) {
  fs::create_directory(folder / "busy.txt");
  auto text = create_temp_text_file(folder, "x", "busy");
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().starts_with("Failed to write text file: ")) << text.error();
  auto link = create_temp_link_file(dir.path() / "missing", "https://x/", "l");
  ASSERT_FALSE(link.ok());
  EXPECT_TRUE(link.error().starts_with("Failed to write url file: ")) << link.error();
}

// --- drag icons ----------------------------------------------------------------

TEST_F(DragOutTest, DragIconSizes) {
  // Each case writes a source file, makes its icon and checks the icon's size. Pictures are scaled
  // so the longer side is 128: 10x20 becomes 64x128, and 300x100 becomes 128x42 because
  // 100*128/300 is 42.67, rounded down. For 1x1000 the width would be 0.128, which is raised to 1.
  struct Case {
    std::string file;
    std::uint32_t w, h;  // picture size; 0 for a file that is no picture
    std::uint32_t want_w, want_h;
  } cases[] = {
      {"tall.png", 10, 20, 64, 128},    // small pictures grow
      {"wide.PNG", 300, 100, 128, 42},  // the extension in any case
      {"line.png", 1, 1000, 1, 128},    // never thinner than a pixel
      {"square.png", 128, 128, 128, 128}, {"notes.txt", 0, 0, 64, 64},  // no picture: plain grey
      {"broken.png", 0, 0, 64, 64},  // a picture extension on other bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path source = dir.path() / c.file;
    if (c.w != 0)
      write_bytes(source, png(c.w, c.h));
    else
      write_file(source, "just some text");
    auto icon = create_drag_icon(folder, source.string());
    ASSERT_TRUE(icon.ok()) << icon.error();
    const fs::path out(*icon);
    EXPECT_EQ(out.parent_path(), folder);
    EXPECT_TRUE(out.filename().string().starts_with("drag_icon_"));
    // Icon names differ per call: exactly 36 characters sit between "drag_icon_" and ".png".
    EXPECT_EQ(out.filename().string().size(), std::string("drag_icon_.png").size() + 36);
    EXPECT_EQ(png_size(out), std::pair(c.want_w, c.want_h));
  }
  // The grey of the plain icon.
  const std::string grey =
      read_file(*create_drag_icon(folder, (dir.path() / "notes.txt").string()));
  // The plain icon for a file that is no picture is filled with opaque grey; only its first pixel
  // is checked.
  auto picture = images::decode_image(
      std::span(reinterpret_cast<const std::uint8_t*>(grey.data()), grey.size()));
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(std::vector<std::uint8_t>(picture->samples.begin(), picture->samples.begin() + 4),
            (std::vector<std::uint8_t>{120, 120, 120, 255}));
}

// A missing source is an error naming the path, not a grey icon.
TEST_F(DragOutTest, DragIconOfAMissingFile) {
  EXPECT_EQ(create_drag_icon(folder, "/no/such/file.png").error(),
            "File not found: /no/such/file.png");
}

// --- pictures ----------------------------------------------------------------------

TEST_F(DragOutTest, PictureCopyAndIconFromTheThumbnailOrThePicture) {
  // The 400x200 source gives an icon of 128x64, while the 20x40 thumbnail gives 64x128. The size
  // that comes back therefore shows which of the two the icon was made from.
  const fs::path source = dir.path() / "stored.png";
  write_bytes(source, png(400, 200));
  const auto thumb = png(20, 40);
  // A usable thumbnail wins, with or without the "icon:" prefix. Text that is not base64, base64
  // that is no picture, or no thumbnail at all all fall back to the stored picture.
  struct Case {
    std::optional<std::string> thumbnail;
    std::pair<std::uint32_t, std::uint32_t> icon;
  } cases[] = {
      {images::base64_encode(thumb), {64, 128}},            // the stored thumbnail
      {"icon:" + images::base64_encode(thumb), {64, 128}},  // with the file-icon marker
      {std::string("not base64!"), {128, 64}},              // the picture itself
      {images::base64_encode(std::vector<std::uint8_t>{1, 2, 3}), {128, 64}},  // no picture
      {std::nullopt, {128, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thumbnail.value_or("<none>"));
    auto r =
        prepare_image_for_drag(folder, source.string(), "My_App_20240305_140709.png", c.thumbnail);
    ASSERT_TRUE(r.ok()) << r.error();
    // The copy keeps the given name, and the icon takes the same name with "icon_" in front; both
    // sit in the drag folder.
    EXPECT_EQ(fs::path(r->first), folder / "My_App_20240305_140709.png");
    EXPECT_EQ(fs::path(r->second), folder / "icon_My_App_20240305_140709.png");
    // The copy matches the source byte for byte and, like the text files, is readable by its owner
    // only.
    EXPECT_EQ(read_file(r->first), read_file(source));
    EXPECT_EQ(mode_of(r->first), 0600u);
    EXPECT_EQ(png_size(r->second), c.icon);
  }
}

TEST_F(DragOutTest, PictureErrors) {
  // A missing source is reported before any copy starts.
  EXPECT_EQ(prepare_image_for_drag(folder, "/no/such.png", "a.png", std::nullopt).error(),
            "Source file not found: /no/such.png");
  // A file whose size says 0 but that reads more: the copy does not match.
  auto odd = prepare_image_for_drag(folder, "/proc/self/status", "status.png", std::nullopt);
  ASSERT_FALSE(odd.ok());
  EXPECT_TRUE(odd.error().starts_with("Failed to copy file to temp: copied ")) << odd.error();
  EXPECT_FALSE(fs::exists(folder / "status.png"));
  // A pipe in the picture's place neither blocks nor is copied.
  const fs::path fifo = dir.path() / "pipe.png";
  // Opening a FIFO for reading would wait for a writer, so the command has to check the file type
  // first and refuse anything that is not a regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto piped = prepare_image_for_drag(folder, fifo.string(), "pipe.png", std::nullopt);
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error(), "Failed to copy file to temp: not a regular file");
}

// --- the drag folder -------------------------------------------------------------------

class DragFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests below change these three variables, so their values, or their absence, are saved
    // here first.
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  // Puts back each saved value and unsets the ones that were absent, so later tests see the
  // environment they started with.
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  TempDir dir;
};

// The runtime folder is preferred, and the drag folder inside it is created private to its owner.
TEST_F(DragFolderTest, RuntimeFolderFirstThenTheCache) {
  setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
  fs::create_directory(dir.path() / "run");
  auto runtime = drag_folder();
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  EXPECT_EQ(*runtime, dir.path() / "run" / "tandrell-drag");
  EXPECT_EQ(mode_of(*runtime), 0700u);

  // Without the runtime folder, the cache folder is used, with the program's own subfolder inside
  // it.
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  auto cache = drag_folder();
  ASSERT_TRUE(cache.ok()) << cache.error();
  EXPECT_EQ(*cache, dir.path() / "cache" / "tandrell" / "drag");
  EXPECT_EQ(mode_of(*cache), 0700u);

  // Without either variable, the fallback is .cache under HOME. That folder does not exist
  // beforehand, yet drag_folder succeeds, so it is created.
  unsetenv("XDG_CACHE_HOME");
  setenv("HOME", (dir.path() / "home").c_str(), 1);
  EXPECT_EQ(drag_folder().value(), dir.path() / "home" / ".cache" / "tandrell" / "drag");
}

// A drag folder that already exists but is open to others is refused.
TEST_F(DragFolderTest, AFolderOthersCanEnterOrALinkIsNotUsed) {
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ASSERT_EQ(mkdir((dir.path() / "tandrell-drag").c_str(), 0755), 0);
  EXPECT_FALSE(drag_folder().ok());
  fs::remove(dir.path() / "tandrell-drag");
  fs::create_directory(dir.path() / "elsewhere");
  chmod((dir.path() / "elsewhere").c_str(), 0700);
  // A symbolic link to a private folder is refused too, so the check looks at the link itself
  // rather than at its target.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "tandrell-drag");
  EXPECT_FALSE(drag_folder().ok());
}

// Commands are registered and dispatched the way the program does it, to show that preparing a
// drag clears stale files along the way.
TEST_F(DragFolderTest, OldDragFilesGoWhenANewDragIsPreparedAndAllGoAtStart) {
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ipc::CommandTable table;
  register_drag_out_commands(table);
  const fs::path folder = drag_folder().value();
  write_file(folder / "old.png", "old");
  write_file(folder / "recent.png", "recent");
  // Backdating by the lifetime plus one minute puts old.png just past expiry, while recent.png
  // keeps the current time.
  fs::last_write_time(folder / "old.png", fs::file_time_type::clock::now() - kDragFileLifetime -
                                              std::chrono::minutes(1));

  auto state = std::make_shared<AppState>();
  ipc::Dispatcher dispatcher(state, std::make_shared<ipc::CommandTable>(std::move(table)));
  // The reply arrives through the callback, and the asserts below require it to have run before
  // handle_message returns.
  std::optional<Result<Json>> reply;
  dispatcher.handle_message("create_temp_text_file", R"({"content":"c","filename":"n"})",
                            [&](Result<Json> r) { reply.emplace(std::move(r)); });
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(fs::path(reply->value().get<std::string>()), folder / "n.txt");
  // Only the expired file is gone; the fresh one stays.
  EXPECT_FALSE(fs::exists(folder / "old.png"));
  EXPECT_TRUE(fs::exists(folder / "recent.png"));

  // The start-up clearing removes everything, fresh or not.
  clear_drag_folder();
  EXPECT_TRUE(fs::is_empty(folder));
}

// Programs of two histories may share a runtime folder, and so the drag
// folder: a start leaves the files another running program handed out, and
// clears them only once no program uses the folder.
TEST_F(DragFolderTest, AStartLeavesTheFilesOfAnotherProgramUsingTheFolder) {
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const fs::path folder = drag_folder().value();
  write_file(folder / "handed-out.png", "dropped somewhere");
  // The other program holds the folder for its life, as every start does.
  const int other = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_SH), 0);
  // While the lock is held, clearing leaves the file in place. Once the descriptor is closed the
  // lock goes with it, and the next clearing empties the folder.
  clear_drag_folder();
  EXPECT_TRUE(fs::exists(folder / "handed-out.png"));
  close(other);
  clear_drag_folder();
  EXPECT_TRUE(fs::is_empty(folder));
}

// --- reveal --------------------------------------------------------------------------------

class RecordingFileManager final : public platform::FileManager {
 public:
  // Records every path it is asked to show, then returns the set failure, if there is one, as an
  // error.
  Status show_item(const fs::path& path) const override {
    std::lock_guard lock(mutex);
    shown.push_back(path);
    if (failure) return make_error(*failure);
    return {};
  }
  // mutable lets the const override record its calls; the mutex guards the list against calls made
  // at the same time.
  mutable std::mutex mutex;
  mutable std::vector<fs::path> shown;
  std::optional<std::string> failure;
};

TEST(RevealTest, ShowsExistingAbsolutePathsOnly) {
  TempDir dir;
  // A name with spaces and a semicolon must reach the file manager exactly as given.
  write_file(dir.path() / "a file; rm -rf x.txt", "x");
  auto manager = std::make_shared<RecordingFileManager>();
  // The recorder is installed as the process-wide file manager and removed at the end, so other
  // tests do not see it.
  platform::set_file_manager(manager);
  const std::string path = (dir.path() / "a file; rm -rf x.txt").string();
  EXPECT_TRUE(reveal_in_file_manager(path).ok());
  EXPECT_EQ(manager->shown, std::vector<fs::path>{path});

  // Missing, empty and relative paths are refused with "File not found" before the file manager is
  // asked, as the count still being one shows. "." exists but is not absolute.
  EXPECT_EQ(reveal_in_file_manager("/no/such/file").error(), "File not found: /no/such/file");
  EXPECT_EQ(reveal_in_file_manager("").error(), "File not found: ");
  EXPECT_EQ(reveal_in_file_manager(".").error(), "File not found: .");
  EXPECT_EQ(manager->shown.size(), 1u);

  // A failure from the file manager is passed back under the command's own prefix.
  manager->failure = "no file manager answers";
  EXPECT_EQ(reveal_in_file_manager(path).error(),
            "Failed to reveal in Explorer: no file manager answers");
  platform::set_file_manager(nullptr);
}

}  // namespace
}  // namespace tandrell::testing

namespace tandrell::testing {
namespace {

// Drag icons come from a data URL or from a file inside the drag folder. Anything else gives an
// empty result, which the test counts as 0x0.
TEST_F(DragFolderTest, NativeDragPictureFromADataUrlOrADragFileOnly) {
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const fs::path folder = drag_folder().value();
  const auto small = png(40, 20);
  write_bytes(folder / "drag_icon_x.png", png(600, 300));
  write_bytes(dir.path() / "outside.png", png(40, 20));
  // Turns an icon's bytes into its size, or 0x0 when the bytes are no picture.
  const auto size_of = [](const std::vector<std::uint8_t>& bytes) {
    auto p = images::decode_image(bytes);
    return p.ok() ? std::pair(p->width, p->height) : std::pair(0u, 0u);
  };
  // Small pictures keep their size, and large ones are scaled so the longer side is 256, so
  // 600x300 becomes 256x128. The path through ".." resolves back into the drag folder and is
  // accepted. A file outside that folder, bad base64, a non-image type, bytes that are no picture
  // and the empty string all give nothing.
  struct Case {
    std::string image;
    std::pair<std::uint32_t, std::uint32_t> size;  // 0x0: no picture
  } cases[] = {
      {"data:image/png;base64," + images::base64_encode(small), {40, 20}},
      {"data:image/jpeg;base64," + images::base64_encode(small), {40, 20}},  // the bytes decide
      {(folder / "drag_icon_x.png").string(), {256, 128}},                   // large ones shrink
      {(folder / ".." / "tandrell-drag" / "drag_icon_x.png").string(), {256, 128}},
      {(dir.path() / "outside.png").string(), {0, 0}},  // not a file of the drag folder
      {"data:image/png;base64,!!!", {0, 0}},
      {"data:text/html;base64," + images::base64_encode(small), {0, 0}},
      {"data:image/png;base64," + images::base64_encode(std::vector<std::uint8_t>{1, 2}), {0, 0}},
      {"", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.substr(0, 60));
    const auto icon = native_drag_icon(c.image);
    EXPECT_EQ(icon.empty() ? std::pair(0u, 0u) : size_of(icon), c.size);
  }
}

}  // namespace
}  // namespace tandrell::testing
