/*
 * Stores clipboard pictures and copied files in an "images" folder under the data folder.
 * get_images_dir makes sure the folder exists, and new_file_storage wraps its path in a
 * FileStorage. save_image, write_image_bytes and write_named_file check that a name is plain,
 * build a path inside the folder and hand the bytes to write_bytes. copy_into_storage instead
 * names its copy with a fresh UUID, so it needs no name check. lies_inside, path_extension and
 * file_size_of report failure as false or nothing rather than as an error.
 */
#include "clipboard/file_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/log.h"
#include "common/uuid.h"
#include "database/database.h"

namespace tandrell {
namespace {

// File ids become file names: one plain name, never a path of its own.
bool is_plain_name(std::string_view id) {
  // For example "abc" passes while "", "..", "a/b" fail; a NUL byte is refused because c_str()
  // would end the name there.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::filesystem::path image_file(const FileStorage& storage, std::string_view file_id) {
  return storage.images_dir / (std::string(file_id) + ".png");
}

// Writes the whole buffer, replacing the file; the error is the system's text.
Status write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  // O_TRUNC empties an existing file as soon as the open succeeds, so its old content is gone even
  // if a later write fails.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(std::strerror(errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop advances by n until every byte is written;
  // an EINTR retries without advancing.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is kept before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return make_error(std::strerror(err));
    }
    done += size_t(n);
  }
  // close can report a write error that was held back, so its result decides success too.
  if (::close(fd) != 0) return make_error(std::strerror(errno));
  return ok_status();
}

}  // namespace

Result<std::filesystem::path> get_images_dir() {
  auto folder = data_folder();
  if (!folder) return folder.take_error();
  const auto dir = *folder / "images";
  std::error_code ec;
  // With an error_code this never throws, and a folder that already exists is no error.
  std::filesystem::create_directories(dir, ec);
  // Another thread may have made it a moment ago; what counts is that a
  // folder is there now.
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    // is_directory gave false without an error, for example when a plain file named "images" is
    // there, so an error code is supplied for the message.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return make_error("Failed to create images directory: " + ec.message());
  }
  return dir;
}

Result<FileStorage> new_file_storage() {
  auto dir = get_images_dir();
  if (!dir) return dir.take_error();
  return FileStorage{std::move(*dir)};
}

Result<std::filesystem::path> save_image(const FileStorage& storage, std::string_view file_id,
                                         const images::Picture& picture) {
  if (!is_plain_name(file_id)) return make_error("Failed to save image: invalid file id");
  const auto path = image_file(storage, file_id);
  // These lines go to standard error before encoding, so they appear even when encoding fails.
  log_err("[DEBUG file_storage.save_image]");
  log_errf("  id: {}", file_id);
  log_errf("  path: {}", path.string());
  log_errf("  image dimensions: {}x{}", picture.width, picture.height);
  log_errf("  color type: {}", images::layout_name(picture.layout));
  auto png = images::encode_png(picture);
  if (!png) return make_error("Failed to save image: " + png.error());
  if (auto st = write_bytes(path, *png); !st) {
    return make_error("Failed to save image: " + st.error());
  }
  // The size is only logged; failing to read it does not fail the save.
  if (auto size = file_size_of(path)) log_errf("  SAVED OK: {} bytes", *size);
  return path;
}

Result<std::filesystem::path> write_image_bytes(const FileStorage& storage,
                                                std::string_view file_id,
                                                std::span<const uint8_t> bytes) {
  if (!is_plain_name(file_id)) return make_error("Failed to write image file: invalid file id");
  const auto path = image_file(storage, file_id);
  if (auto st = write_bytes(path, bytes); !st) {
    return make_error("Failed to write image file: " + st.error());
  }
  return path;
}

Result<std::filesystem::path> write_named_file(const std::filesystem::path& images_dir,
                                               std::string_view file_name,
                                               std::span<const uint8_t> bytes) {
  if (!is_plain_name(file_name)) return make_error("invalid file name");
  const auto path = images_dir / std::string(file_name);
  if (auto st = write_bytes(path, bytes); !st) return st.take_error();
  return path;
}

bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code ec;
  // weakly_canonical resolves links and ".." for the part that exists, so `file` itself need not
  // exist.
  auto f = std::filesystem::weakly_canonical(file, ec);
  if (ec) return false;
  auto d = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  auto rel = f.lexically_relative(d);
  // With folder /d: /d/a/x gives "a/x", true; /d gives ".", false; /e/x gives "../e/x", false.
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute() && rel != ".";
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // ".bashrc" has no extension, "a.tar.gz" gives "gz", and "a." gives "".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Result<std::filesystem::path> copy_into_storage(const std::filesystem::path& images_dir,
                                                const std::filesystem::path& source) {
  return copy_into_storage(images_dir, source, path_extension(source).value_or("bin"));
}

Result<std::filesystem::path> copy_into_storage(const std::filesystem::path& images_dir,
                                                const std::filesystem::path& source,
                                                std::string_view ext) {
  // copy_options::none makes copy_file fail instead of replacing when the target already exists.
  const auto target = images_dir / (new_uuid_v4() + "." + std::string(ext));
  std::error_code ec;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, ec);
  if (ec) return make_error(ec.message());
  return target;
}

std::optional<uint64_t> file_size_of(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing file or a directory sets ec and gives nothing.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return uint64_t(size);
}

}  // namespace tandrell
