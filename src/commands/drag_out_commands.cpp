/*
 * Writes the files that a card dragged out of the window hands to other programs, all into one
 * private drag folder, and registers the commands that reach them. Each command first calls
 * fresh_drag_folder, which finds or creates the folder and deletes entries older than
 * kDragFileLifetime, then passes that folder on. Every file goes through write_into_place: a fresh
 * exclusive .part file is filled, then renamed over the target name. Icons are pictures decoded
 * and re-encoded as PNG, with a 64×64 grey square as the last resort. clear_drag_folder empties
 * the folder at start, under a directory lock.
 */
#include "commands/drag_out_commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "clipboard/images/image_codec.h"
#include "clipboard/images/thumbnails.h"
#include "common/base64.h"
#include "common/log.h"
#include "common/text.h"
#include "common/uuid.h"
#include "platform/file_manager.h"

namespace tandrell::commands {

namespace fs = std::filesystem;

namespace {

// Returned by prepare_image_for_drag and write_text_file whenever is_plain_file_name refuses the
// name from the page.
constexpr const char* kRefusedName = "Invalid filename: path traversal not allowed";
// A drag icon is made from at most this much of a file; larger ones get the
// plain grey icon.
constexpr std::uintmax_t kMaxIconSourceBytes = 256ull * 1024 * 1024;

// Like reading a file's metadata: any failure (missing, no access) is "not found".
bool metadata_readable(const std::string& path) {
  struct stat st {};
  // An empty path is refused before stat. Because stat follows links, a link to an existing file
  // counts as found.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The standard text for an errno value, for example "No such file or directory" for ENOENT.
std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// A variable that is unset, empty or relative counts as absent. So a relative XDG_RUNTIME_DIR
// falls through to the cache folder.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// A folder only this user can enter; an existing one with another owner or
// wider rights is refused, as is a link in its place.
Result<fs::path> private_dir(const fs::path& p) {
  // EEXIST is accepted because the folder outlives each drag; the lstat check below decides
  // whether the existing entry may be used.
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create " + p.string() + ": " + errno_text(errno));
  }
  struct stat st {};
  // lstat does not follow a link, so a link in the folder's place fails S_ISDIR. Any group or
  // other bit refuses the folder: 0755 is rejected, 0700 is accepted.
  if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return make_error(p.string() + " is not a private folder");
  }
  return p;
}

// Owns one descriptor, where -1 means none. It is closed on scope exit, so every early return in
// copy_file and write_into_place releases it.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Loops because write may take fewer bytes than asked. An interrupted call is retried; a zero
// count or any other error returns false.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// A new private file beside the target, filled by `fill`, then renamed over
// the target: nothing that already lies there (a link included) is followed.
template <class Fill>
Result<fs::path> write_into_place(const fs::path& folder, const std::string& name, Fill fill) {
  // The random name together with O_EXCL makes open fail rather than reuse any existing entry, and
  // O_NOFOLLOW refuses a link there.
  const fs::path part = folder / (".part-" + new_uuid_v4());
  const fs::path target = folder / name;
  Fd out;
  out.fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) return make_error(errno_text(errno));
  Status filled = fill(out.fd);
  // Errors from close are checked, since a write can first report failure there. std::exchange
  // sets the field to -1 so Fd's destructor does not close the descriptor a second time.
  if (filled.ok() && close(std::exchange(out.fd, -1)) != 0) filled = make_error(errno_text(errno));
  // The part file lies in the same folder as the target, so rename replaces the target in one step
  // and a reader sees either the old file or the whole new one.
  if (filled.ok() && rename(part.c_str(), target.c_str()) != 0) {
    filled = make_error(errno_text(errno));
  }
  if (!filled.ok()) {
    // On any failure the part file is removed, so no .part- entry is left behind and the target
    // keeps whatever it had.
    unlink(part.c_str());
    return make_error(filled.error());
  }
  return target;
}

Result<fs::path> write_bytes(const fs::path& folder, const std::string& name,
                             std::span<const std::uint8_t> bytes) {
  return write_into_place(folder, name, [&](int fd) -> Status {
    if (!write_all(fd, bytes)) return make_error(errno_text(errno));
    return {};
  });
}

// Copies a regular file; fewer bytes than the source had is an error.
Result<fs::path> copy_file(const fs::path& folder, const std::string& name,
                           const fs::path& source) {
  // Non-blocking open: a pipe in the source's place must not hold the call.
  Fd in;
  in.fd = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in.fd < 0) return make_error(errno_text(errno));
  struct stat st {};
  if (fstat(in.fd, &st) != 0) return make_error(errno_text(errno));
  // fstat checks the file actually opened, not whatever the path names later, so the size and type
  // belong to the bytes that are read.
  if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
  // Once the source is known to be a regular file, blocking mode is restored for the reads below.
  fcntl(in.fd, F_SETFL, fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
  // The size is taken at open time. If the file grows or shrinks during the copy, the counts
  // differ, e.g. "copied 800 of 1000 bytes", and the part file is discarded.
  const auto expected = static_cast<std::uint64_t>(st.st_size);
  return write_into_place(folder, name, [&](int fd) -> Status {
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint64_t copied = 0;
    for (;;) {
      const ssize_t n = read(in.fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return make_error(errno_text(errno));
      if (n == 0) break;
      if (!write_all(fd, std::span(buffer.data(), static_cast<std::size_t>(n)))) {
        return make_error(errno_text(errno));
      }
      copied += static_cast<std::uint64_t>(n);
    }
    if (copied != expected) {
      return make_error(fmt::format("copied {} of {} bytes", copied, expected));
    }
    return {};
  });
}

// With no cutoff, every entry is removed. With a cutoff, only entries written at or after it stay.
// A symlink gets no time and is always removed, and an entry whose time cannot be read is removed
// too. An error while iterating ends the loop quietly.
void remove_older_than(const fs::path& folder, std::optional<fs::file_time_type> cutoff) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (cutoff) {
      const auto t = fs::symlink_status(it->path(), e2).type() == fs::file_type::symlink
                         ? std::optional<fs::file_time_type>()
                         : std::optional(fs::last_write_time(it->path(), e2));
      if (!e2 && t && *t >= *cutoff) continue;
    }
    fs::remove_all(it->path(), e2);
  }
}

// A new drag prepared: what earlier drags left behind long ago goes.
Result<fs::path> fresh_drag_folder() {
  auto folder = drag_folder();
  // The cutoff is the current time minus kDragFileLifetime, so with 30 minutes anything last
  // written more than half an hour ago goes. A failed folder lookup skips the cleanup and returns
  // the error.
  if (folder.ok()) remove_older_than(*folder, fs::file_time_type::clock::now() - kDragFileLifetime);
  return folder;
}

// The size is checked before reading, so a file over kMaxIconSourceBytes is never loaded. A file
// that shrinks after file_size makes the read fail, which gives nullopt.
std::optional<std::vector<std::uint8_t>> read_bounded(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxIconSourceBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return bytes;
}

// The picture scaled to fit kDragIconSize (the longer side becomes exactly
// that, each side at least 1 pixel), as PNG.
Result<std::vector<std::uint8_t>> icon_png(std::span<const std::uint8_t> encoded) {
  auto picture = images::decode_image(encoded);
  if (!picture.ok()) return make_error(picture.error());
  // The max with 1 keeps a very thin picture valid if thumbnail_size yields 0 for the shorter
  // side, as it might for 4000×10 scaled to 128 wide.
  auto [w, h] = thumbnail_size(picture->width, picture->height, kDragIconSize);
  auto scaled =
      images::resize_exact(*picture, std::max<std::uint32_t>(w, 1), std::max<std::uint32_t>(h, 1));
  if (!scaled.ok()) return make_error(scaled.error());
  return images::encode_png(*scaled);
}

Result<std::vector<std::uint8_t>> grey_icon_png() {
  std::vector<std::uint8_t> samples;
  samples.reserve(64 * 64 * 4);
  // 64×64 pixels of opaque grey (120, 120, 120, 255): 16384 bytes in RGBA order.
  for (int i = 0; i < 64 * 64; ++i) samples.insert(samples.end(), {120, 120, 120, 255});
  auto picture = images::make_picture(64, 64, images::PixelLayout::Rgba8, std::move(samples));
  if (!picture.ok()) return make_error(picture.error());
  return images::encode_png(*picture);
}

std::string lower_extension(const std::string& path) {
  // The last dot decides, so "archive.tar.PNG" gives "png". A path with no dot gives an empty
  // string, which no picture extension matches.
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool is_picture_extension(const std::string& ext) {
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp" ||
         ext == "bmp";
}

// A path that is not valid UTF-8 cannot be handed to the page as text, so it fails with the
// caller's message.
Result<std::string> utf8_path(const fs::path& p, const char* error) {
  std::string s = p.string();
  if (!is_valid_utf8(s)) return make_error(error);
  return s;
}

}  // namespace

Result<fs::path> drag_folder() {
  // The runtime folder is preferred. Otherwise $XDG_CACHE_HOME, or $HOME/.cache, is used with
  // tandrell/drag beneath it.
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"))
    return private_dir(*runtime / "tandrell-drag");
  std::optional<fs::path> cache = absolute_env("XDG_CACHE_HOME");
  if (!cache) {
    if (auto home = absolute_env("HOME")) cache = *home / ".cache";
  }
  if (!cache) return make_error("no folder for drag files");
  std::error_code ec;
  // The parent folders are created with ordinary rights; only the last level, drag, is made
  // private.
  fs::create_directories(*cache / "tandrell", ec);
  if (ec)
    return make_error("cannot create " + (*cache / "tandrell").string() + ": " + ec.message());
  return private_dir(*cache / "tandrell" / "drag");
}

void clear_drag_folder() {
  auto folder = drag_folder();
  if (!folder.ok()) return;
  // Every running program holds the folder shared for its life; whoever can
  // hold it alone knows nobody else hands out its files.
  static int held = -1;
  // `held` is static, so a second call closes the earlier descriptor and releases its lock before
  // taking a new one.
  if (held >= 0) ::close(held);
  held = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return;
  // The exclusive, non-blocking lock succeeds only when no other process holds its shared lock,
  // and only then is everything removed. The lock is then downgraded to shared for the rest of
  // this process's life, so a later program's exclusive attempt fails.
  if (::flock(held, LOCK_EX | LOCK_NB) == 0) remove_older_than(*folder, std::nullopt);
  (void)::flock(held, LOCK_SH);
}

bool is_plain_file_name(std::string_view name) {
  // For example, "a..b" and "..." are refused because they contain "..", while "photo.png" passes.
  // The three-character view includes the NUL byte in the search.
  return !name.empty() && name != "." && name.find("..") == std::string_view::npos &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<std::string> create_drag_icon(const fs::path& folder, const std::string& path) {
  log_errf("[create_drag_icon] Creating icon for: {}", path);
  // This is checked before anything is written, so a missing file yields an error and no icon
  // file.
  if (!metadata_readable(path)) return make_error("File not found: " + path);
  const std::string name = "drag_icon_" + new_uuid_v4() + ".png";

  std::optional<fs::path> written;
  // The extension alone selects this branch. A .png file that is too large, fails to decode or
  // fails to write still ends with the grey icon below.
  if (is_picture_extension(lower_extension(path))) {
    if (auto bytes = read_bounded(path)) {
      if (auto png = icon_png(*bytes); png.ok()) {
        if (auto out = write_bytes(folder, name, *png); out.ok()) {
          log_err("[create_drag_icon] Created image thumbnail");
          written = *out;
        }
      }
    }
  }
  if (!written) {
    auto png = grey_icon_png();
    if (!png.ok()) return make_error("Failed to create drag icon");
    auto out = write_bytes(folder, name, *png);
    if (!out.ok()) return make_error("Failed to create drag icon");
    log_err("[create_drag_icon] Created fallback icon");
    written = *out;
  }
  return utf8_path(*written, "Path conversion failed");
}

Result<std::pair<std::string, std::string>> prepare_image_for_drag(
    const fs::path& folder, const std::string& source_path, const std::string& readable_filename,
    const std::optional<std::string>& thumbnail_base64) {
  log_errf("[DEBUG prepare_image_for_drag] source={} name={} thumbnail={}", source_path,
           readable_filename, thumbnail_base64 ? thumbnail_base64->size() : 0);
  // The name is checked before the source is touched, so a refused name leaves nothing behind in
  // the folder.
  if (!is_plain_file_name(readable_filename)) return make_error(kRefusedName);
  if (!metadata_readable(source_path)) {
    log_err("[DEBUG]   ERROR: Source file not found!");
    return make_error("Source file not found: " + source_path);
  }
  auto copy = copy_file(folder, readable_filename, source_path);
  if (!copy.ok()) return make_error("Failed to copy file to temp: " + copy.error());
  auto copy_text = utf8_path(*copy, "Failed to convert path to string");
  if (!copy_text.ok()) return make_error(copy_text.error());

  // The icon is always a picture decoded and encoded anew: the stored
  // thumbnail when it decodes, else the picture itself, else plain grey.
  Result<std::vector<std::uint8_t>> icon = make_error("no thumbnail");
  // An empty thumbnail string is treated the same as an absent one.
  if (thumbnail_base64 && !thumbnail_base64->empty()) {
    std::string_view text = *thumbnail_base64;
    // An optional "icon:" prefix is dropped before decoding; the rest must be strict base64.
    if (text.starts_with("icon:")) text.remove_prefix(5);
    auto bytes = base64_decode_strict(text);
    if (!bytes.ok()) {
      log_errf("[DEBUG]   Failed to decode thumbnail base64: {}", bytes.error());
    } else {
      icon = icon_png(*bytes);
      if (icon.ok())
        log_errf("[DEBUG]   Created icon from stored thumbnail ({} bytes)", bytes->size());
    }
  }
  if (!icon.ok()) {
    // The copy is read instead of the source, so the icon shows the same bytes the receiver gets.
    if (auto bytes = read_bounded(*copy)) icon = icon_png(*bytes);
    if (!icon.ok()) icon = grey_icon_png();
    log_err("[DEBUG]   Fallback: icon made from the picture copy");
  }
  // The second path defaults to the copy itself. If no icon can be written or its path is not
  // UTF-8, the pair still names a usable file.
  std::string icon_text = *copy_text;
  if (icon.ok()) {
    // The icon is PNG whatever the name says: "photo.jpg" gets an icon file named "icon_photo.jpg"
    // holding PNG bytes.
    if (auto out = write_bytes(folder, "icon_" + readable_filename, *icon); out.ok()) {
      if (auto t = utf8_path(*out, ""); t.ok()) icon_text = *t;
    } else {
      log_errf("[DEBUG]   Failed to write thumbnail icon: {}", out.error());
    }
  }
  return std::pair(*copy_text, icon_text);
}

namespace {

Result<std::string> write_text_file(const fs::path& folder, std::string name,
                                    const std::string& suffix, std::string_view bytes,
                                    const std::string& error_prefix) {
  if (!is_plain_file_name(name)) return make_error(kRefusedName);
  // The name is checked before the suffix is added, and the suffix is added only when missing:
  // "notes" becomes "notes.txt", while "notes.txt" stays as it is.
  if (!name.ends_with(suffix)) name += suffix;
  auto out = write_bytes(
      folder, name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!out.ok()) return make_error(error_prefix + out.error());
  return utf8_path(*out, "Failed to convert path to string");
}

}  // namespace

Result<std::string> create_temp_link_file(const fs::path& folder, const std::string& url,
                                          const std::string& filename) {
  // A line break would add lines of its own to the shortcut file.
  if (is_plain_file_name(filename) && url.find_first_of("\r\n") != std::string::npos) {
    return make_error("Failed to write url file: the URL holds a line break");
  }
  // The shortcut body is one section header and one URL line, each ending in CRLF.
  const std::string body = "[InternetShortcut]\r\nURL=" + url + "\r\n";
  return write_text_file(folder, filename, ".url", body, "Failed to write url file: ");
}

Result<std::string> create_temp_text_file(const fs::path& folder, const std::string& content,
                                          const std::string& filename) {
  return write_text_file(folder, filename, ".txt", content, "Failed to write text file: ");
}

std::vector<std::uint8_t> native_drag_icon(const std::string& image) {
  std::optional<std::vector<std::uint8_t>> bytes;
  // Any picture type the decoder knows by its bytes: thumbnails are PNG or JPEG.
  constexpr std::string_view kDataUrl = "data:image/";
  constexpr std::string_view kBase64 = ";base64,";
  if (image.starts_with(kDataUrl)) {
    // The text after ";base64," is decoded; the media type after "image/" is not checked, since
    // the decoder identifies the picture by its bytes. Bad base64 leaves `bytes` empty, which
    // gives an empty result.
    const auto comma = image.find(kBase64);
    if (comma == std::string::npos) return {};
    auto decoded = base64_decode_strict(std::string_view(image).substr(comma + kBase64.size()));
    if (decoded.ok()) bytes = std::move(decoded).value();
  } else if (!image.empty()) {
    // Only a picture this program wrote for the drag.
    auto folder = drag_folder();
    std::error_code ec;
    // weakly_canonical resolves links and "..", so a path like "<folder>/../x.png" does not match.
    // Only a file directly inside the folder passes, not one in a subfolder.
    const fs::path file = fs::weakly_canonical(fs::path(image), ec);
    if (folder.ok() && !ec && file.parent_path() == fs::weakly_canonical(*folder, ec) && !ec) {
      bytes = read_bounded(file);
    }
  }
  if (!bytes) return {};
  auto picture = images::decode_image(*bytes);
  if (!picture.ok()) return {};
  const std::uint32_t longer = std::max(picture->width, picture->height);
  // Only a picture whose longer side exceeds kMaxNativeDragIcon is scaled: 300×200 is shrunk,
  // while 200×100 keeps its size but is still re-encoded.
  if (longer > kMaxNativeDragIcon) {
    auto [w, h] = thumbnail_size(picture->width, picture->height, kMaxNativeDragIcon);
    auto scaled = images::resize_exact(*picture, std::max<std::uint32_t>(w, 1),
                                       std::max<std::uint32_t>(h, 1));
    if (!scaled.ok()) return {};
    picture = std::move(scaled);
  }
  auto png = images::encode_png(*picture);
  // Any failure gives an empty vector, which stands for the desktop's default picture.
  return png.ok() ? std::move(png).value() : std::vector<std::uint8_t>{};
}

Status reveal_in_file_manager(const std::string& path) {
  // A missing file is reported first; an existing file named by a relative path is refused with
  // the same message.
  if (!metadata_readable(path)) return make_error("File not found: " + path);
  // A relative path would name a file of wherever the program runs.
  if (!fs::path(path).is_absolute()) return make_error("File not found: " + path);
  Status shown = platform::file_manager().show_item(path);
  if (!shown.ok()) return make_error("Failed to reveal in Explorer: " + shown.error());
  return {};
}

void register_drag_out_commands(ipc::CommandTable& t) {
  using namespace ipc;
  // This command takes no application state; the path comes straight from the page and is read
  // only for its icon.
  t.add("create_drag_icon", params(text("path")), [](std::string path) -> Result<std::string> {
    auto folder = fresh_drag_folder();
    if (!folder.ok()) return make_error("Failed to create drag icon");
    return create_drag_icon(*folder, path);
  });
  t.add("prepare_image_for_drag",
        params(text("sourcePath"), text("readableFilename"), opt_text("thumbnailBase64")),
        [](std::string source, std::string name,
           std::optional<std::string> thumbnail) -> Result<std::pair<std::string, std::string>> {
          auto folder = fresh_drag_folder();
          // A folder that cannot be had fails the command with the same prefix that copy errors
          // use.
          if (!folder.ok()) return make_error("Failed to copy file to temp: " + folder.error());
          return prepare_image_for_drag(*folder, source, name, thumbnail);
        });
  t.add("create_temp_link_file", params(text("url"), text("filename")),
        [](std::string url, std::string filename) -> Result<std::string> {
          auto folder = fresh_drag_folder();
          // The prefix matches write_text_file's errors for links, so the page sees one kind of
          // message for either cause.
          if (!folder.ok()) return make_error("Failed to write url file: " + folder.error());
          return create_temp_link_file(*folder, url, filename);
        });
  t.add("create_temp_text_file", params(text("content"), text("filename")),
        [](std::string content, std::string filename) -> Result<std::string> {
          auto folder = fresh_drag_folder();
          if (!folder.ok()) return make_error("Failed to write text file: " + folder.error());
          return create_temp_text_file(*folder, content, filename);
        });
  // No drag folder is involved here; the path from the page is checked inside
  // reveal_in_file_manager.
  t.add("reveal_in_file_manager", params(text("path")),
        [](std::string path) { return reveal_in_file_manager(path); });
}

}  // namespace tandrell::commands
