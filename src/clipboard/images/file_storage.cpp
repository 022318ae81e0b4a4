#include "clipboard/images/file_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/log.h"
#include "common/private_files.h"
#include "common/uuid.h"
#include "database/database.h"

namespace tandrell {
namespace {

// File ids become file names: one plain name, never a path of its own.
bool is_plain_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::filesystem::path image_file(const FileStorage& storage, std::string_view file_id) {
  return storage.images_dir / (std::string(file_id) + ".png");
}

// The file is the history's before it exists: should the program end before
// the row that names it is stored, the next start knows whose it was.
Status record(const FileStorage& storage, const std::filesystem::path& path) {
  if (storage.history == nullptr) return make_error("no history to record the file in");
  return storage.history->record_stored_file(path.filename().string());
}

// Writes the file whole or not at all. The folder is made again first when
// someone removed it while the program runs.
Status write_bytes(const FileStorage& storage, const std::filesystem::path& path,
                   std::span<const uint8_t> bytes) {
  if (auto st = record(storage, path); !st) return st;
  if (auto st = files::ensure_private_dir(storage.images_dir); !st) return st;
  return files::write_file_atomically(path, bytes);
}

}  // namespace

Result<std::filesystem::path> get_images_dir() {
  auto folder = data_folder();
  if (!folder) return folder.take_error();
  const auto dir = *folder / "images";
  // Another thread may have made it a moment ago; what counts is that a
  // private folder is there now.
  if (auto st = files::ensure_private_dir(dir); !st) {
    return make_error("Failed to create images directory: " + st.error());
  }
  return dir;
}

Result<FileStorage> new_file_storage(Database& history) {
  auto dir = get_images_dir();
  if (!dir) return dir.take_error();
  // Writes cut short when the program last ended; no write runs yet.
  files::remove_partial_files(*dir);
  return FileStorage{std::move(*dir), &history};
}

namespace {

void log_saving(std::string_view file_id, const std::filesystem::path& path, uint32_t width,
                uint32_t height, images::PixelLayout layout) {
  log_err("[DEBUG file_storage.save_image]");
  log_errf("  id: {}", file_id);
  log_errf("  path: {}", path.string());
  log_errf("  image dimensions: {}x{}", width, height);
  log_errf("  color type: {}", images::layout_name(layout));
}

Result<std::filesystem::path> save_png(const FileStorage& storage,
                                       const std::filesystem::path& path,
                                       std::span<const uint8_t> png) {
  if (auto st = write_bytes(storage, path, png); !st) {
    return make_error("Failed to save image: " + st.error());
  }
  if (auto size = file_size_of(path)) log_errf("  SAVED OK: {} bytes", *size);
  return path;
}

}  // namespace

Result<std::filesystem::path> save_image(const FileStorage& storage, std::string_view file_id,
                                         const images::Picture& picture) {
  if (!is_plain_name(file_id)) return make_error("Failed to save image: invalid file id");
  const auto path = image_file(storage, file_id);
  log_saving(file_id, path, picture.width, picture.height, picture.layout);
  auto png = images::encode_png(picture);
  if (!png) return make_error("Failed to save image: " + png.error());
  return save_png(storage, path, *png);
}

Result<std::filesystem::path> save_png_bytes(const FileStorage& storage, std::string_view file_id,
                                             std::span<const uint8_t> png, uint32_t width,
                                             uint32_t height, images::PixelLayout layout) {
  if (!is_plain_name(file_id)) return make_error("Failed to save image: invalid file id");
  const auto path = image_file(storage, file_id);
  log_saving(file_id, path, width, height, layout);
  return save_png(storage, path, png);
}

Result<std::filesystem::path> write_image_bytes(const FileStorage& storage,
                                                std::string_view file_id,
                                                std::span<const uint8_t> bytes) {
  if (!is_plain_name(file_id)) return make_error("Failed to write image file: invalid file id");
  const auto path = image_file(storage, file_id);
  if (auto st = write_bytes(storage, path, bytes); !st) {
    return make_error("Failed to write image file: " + st.error());
  }
  return path;
}

Result<std::filesystem::path> write_named_file(const FileStorage& storage,
                                               std::string_view file_name,
                                               std::span<const uint8_t> bytes) {
  if (!is_plain_name(file_name)) return make_error("invalid file name");
  const auto path = storage.images_dir / std::string(file_name);
  if (auto st = write_bytes(storage, path, bytes); !st) return st.take_error();
  return path;
}

std::size_t remove_released_files(const std::filesystem::path& images_dir, Database& history) {
  // Names are looked up in the folder that was opened, which is the
  // program's own: a link in its place, or in place of a file, leads to the
  // user's files and is never followed.
  auto folder = files::open_own_dir(images_dir);
  if (!folder) {
    log_errf("Could not look for picture files without a history row: {}", folder.error());
    return 0;
  }
  auto released = history.released_stored_files(images_dir);
  if (!released) {
    ::close(*folder);
    log_errf("Could not look for picture files without a history row: {}", released.error());
    return 0;
  }
  std::size_t removed = 0;
  std::vector<std::string> gone;
  for (const auto& name : *released) {
    struct stat st {};
    if (!is_plain_name(name) || ::fstatat(*folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A record that names no file of the folder is dropped.
      if (!is_plain_name(name) || errno == ENOENT || errno == ENOTDIR) gone.push_back(name);
      continue;
    }
    // Only a file of our own making goes; a record that names anything else
    // is dropped and the thing left alone.
    if (S_ISREG(st.st_mode)) {
      if (::unlinkat(*folder, name.c_str(), 0) != 0) continue;
      ++removed;
    }
    gone.push_back(name);
  }
  ::close(*folder);
  if (auto st = history.forget_stored_files(gone); !st) log_err(st.error());
  if (removed > 0) log_outf("Removed {} picture files that no history row names", removed);
  return removed;
}

bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code ec;
  auto f = std::filesystem::weakly_canonical(file, ec);
  if (ec) return false;
  auto d = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  auto rel = f.lexically_relative(d);
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute() && rel != ".";
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Result<std::filesystem::path> copy_into_storage(const FileStorage& storage,
                                                const std::filesystem::path& source) {
  return copy_into_storage(storage, source, path_extension(source).value_or("bin"));
}

Result<std::filesystem::path> copy_into_storage(const FileStorage& storage,
                                                const std::filesystem::path& source,
                                                std::string_view ext) {
  const auto target = storage.images_dir / (new_uuid_v4() + "." + std::string(ext));
  if (auto st = record(storage, target); !st) return st.take_error();
  if (auto st = files::ensure_private_dir(storage.images_dir); !st) return st.take_error();
  if (auto st = files::copy_file_atomically(source, target); !st) return st.take_error();
  return target;
}

std::optional<uint64_t> file_size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return uint64_t(size);
}

}  // namespace tandrell
