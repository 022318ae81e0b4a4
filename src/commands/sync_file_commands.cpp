/*
 * Bodies of the sync file commands: naming a synced file, reading a file's size or bytes, writing
 * received bytes into the images folder, re-copying an item's source file into storage, and
 * building base64 thumbnails. Names pass through one character map that replaces control and
 * path-special characters with _ and counts each UTF-8 sequence as one character. A byte cut then
 * shortens the result without splitting a sequence. Writes and copies go through FileStorage over
 * the images folder and the database, and each path they return is checked for valid UTF-8 before
 * it is handed back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clipboard/images/file_storage.h"
#include "clipboard/images/image_codec.h"
#include "clipboard/images/thumbnails.h"
#include "commands/sync_commands.h"
#include "common/log.h"
#include "common/text.h"

namespace tandrell::commands {
namespace {

constexpr std::uint32_t kFileThumbnailSide = 200;
constexpr std::uint32_t kImageThumbnailSide = 600;

bool is_mapped_to_underscore(char32_t c) {
  // The range test catches C0 controls (below 0x20), DEL (0x7F) and C1 controls (0x80 to 0x9F).
  // The switch catches the path separators and the other reserved punctuation.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  // The bytes 0xF5 to 0xFF, continuation bytes and the leads 0xC0 and 0xC1 each count as a single
  // stray byte. For example, 0xE2 gives 3 and 0x80 gives 1.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<std::string> base64_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  return images::base64_encode(*bytes);
}

// The character map of stored names, keeping at most `max_chars` characters.
std::string map_name_chars(std::string_view name, std::size_t max_chars) {
  std::string out;
  out.reserve(name.size());
  std::size_t chars = 0;
  // chars counts sequences, not bytes, so a limit of 200 keeps up to 200 characters of any width.
  for (std::size_t i = 0; i < name.size() && chars < max_chars; ++chars) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // len is capped at the bytes left, so a sequence cut short by the end of the text never reads
    // past it.
    const std::size_t len = std::min(sequence_length(lead), name.size() - i);
    char32_t c = lead;
    // Only one- and two-byte sequences are decoded, because each mapped character is below U+00A0.
    // C2 85 decodes to U+0085, a C1 control, and becomes a single _. Longer sequences are copied
    // unchanged.
    if (len == 2) c = char32_t(lead & 0x1F) << 6 | (static_cast<unsigned char>(name[i + 1]) & 0x3F);
    if (len <= 2 && is_mapped_to_underscore(c)) {
      out += '_';
    } else {
      out.append(name.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string sanitize_synced_file_name(std::string_view name) {
  return map_name_chars(name, kMaxSyncedNameChars);
}

std::string synced_file_name(std::string_view id, std::string_view ext,
                             const std::optional<std::string>& name) {
  // The id and the extension pass through the same map (without the cut), so
  // the file always lies directly in the images folder.
  constexpr std::size_t kUncut = std::string_view::npos;
  // A non-empty name gives id_name, where the name keeps its own extension if it has one;
  // otherwise the result is id.ext. Because / maps to _, an id of ../x becomes .._x.
  std::string file = (name && !name->empty())
                         ? map_name_chars(id, kUncut) + "_" + sanitize_synced_file_name(*name)
                         : map_name_chars(id, kUncut) + "." + map_name_chars(ext, kUncut);
  // A long name of multi-byte characters passes the character cut and would
  // still overflow the file system's name limit.
  return std::string(cut_to_bytes(file, kMaxFileNameBytes));
}

Result<std::uint64_t> get_file_size(const std::string& path) {
  // A missing path gives "File not found" with the path. A later stat failure gives errno's text.
  if (!path_exists(path)) return make_error("File not found: " + path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return make_error(std::string("Failed to get file size: ") + std::strerror(errno));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
  if (!path_exists(path)) return make_error("Image file not found: " + path);
  auto fail = [](const char* why) {
    return make_error(std::string("Failed to read image file: ") + why);
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. O_CLOEXEC keeps the
  // descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  // A device or a pipe would never end (or block the caller): files only.
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // A failed fstat reports its own errno, a directory reports EISDIR, and any other non-regular
    // type gets the fixed text.
    const int err = !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    return fail(err != 0 ? std::strerror(err) : "not a regular file");
  }
  std::vector<std::uint8_t> bytes;
  // st_size only sizes the reservation. The loop reads until read returns 0, so a file whose size
  // changes meanwhile is read as it is then.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

Result<std::string> save_synced_file(Database& db, const std::string& id,
                                     const std::vector<std::uint8_t>& data, const std::string& ext,
                                     const std::optional<std::string>& name) {
  auto dir = get_images_dir();
  if (!dir) return dir.take_error();
  // An error from get_images_dir passes through unchanged, while a write failure gets the prefix.
  auto written = write_named_file(FileStorage{*dir, &db}, synced_file_name(id, ext, name), data);
  if (!written) return make_error("Failed to write synced file: " + written.error());
  std::string path = written->string();
  if (!is_valid_utf8(path)) return make_error("Failed to convert path to string");
  return path;
}

Result<std::optional<std::pair<std::string, std::uint64_t>>> retry_store_file_for_item(
    Database& db, const std::string& item_id, const std::string& source_path) {
  using Stored = std::optional<std::pair<std::string, std::uint64_t>>;
  std::error_code ec;
  // A source that is missing, is not a regular file or cannot be checked gives an empty result
  // rather than an error.
  if (!std::filesystem::is_regular_file(source_path, ec) || ec) return Stored();
  auto dir = get_images_dir();
  if (!dir) return dir.take_error();
  // The source's extension becomes the stored file's extension. It falls back to bin when the
  // source has none or when it is not valid UTF-8.
  std::string ext = path_extension(source_path).value_or("bin");
  if (!is_valid_utf8(ext)) ext = "bin";
  auto copied = copy_into_storage(FileStorage{*dir, &db}, source_path, ext);
  // A failed copy is logged and also gives the empty result.
  if (!copied) {
    log_errf("[Sync] Retry copy failed for item {} from {}: {}", item_id, source_path,
             copied.error());
    return Stored();
  }
  const std::string dest = copied->string();
  if (!is_valid_utf8(dest)) return make_error("Stored path is not valid UTF-8");
  // A size that cannot be read is stored as 0.
  const std::uint64_t size = file_size_of(*copied).value_or(0);
  // The item's row is pointed at the copy only after the copy exists.
  if (auto st = db.update_item_image_path(item_id, dest, static_cast<std::int64_t>(size)); !st) {
    return st.take_error();
  }
  log_errf("[Sync] Retry copy succeeded for item {}: {} ({} bytes)", item_id, dest, size);
  return Stored(std::in_place, dest, size);
}

std::optional<std::string> generate_thumbnail_for_file(const std::string& path) {
  if (!path_exists(path)) return std::nullopt;
  // Picture extensions are decoded by that format's own loader only; any
  // other file gets the desktop's icon for it.
  return base64_of(file_thumbnail(path, kFileThumbnailSide));
}

std::optional<std::string> regenerate_image_thumbnail_png(const std::string& path) {
  if (!path_exists(path)) return std::nullopt;
  // The picture is decoded and then turned into a PNG with side 600; a failure at either step
  // gives nothing.
  auto picture = load_picture_file(path);
  if (!picture) return std::nullopt;
  auto png = make_png_thumbnail(*picture, kImageThumbnailSide);
  if (!png) return std::nullopt;
  return images::base64_encode(*png);
}

}  // namespace tandrell::commands
