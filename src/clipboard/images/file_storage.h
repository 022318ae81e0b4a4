// The images folder beside the history database: captured pictures stored as
// PNG files, copies of copied files, and the helpers the capture path uses to
// name and measure them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/images/image_codec.h"
#include "common/result.h"

namespace tandrell {

class Database;

// A picture read from the clipboard: a complete PNG file and its size.
struct ClipboardImage {
  std::vector<uint8_t> png_data;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The images folder, and the history whose files it holds: every file is
// recorded in that history before it is written (see remove_released_files).
struct FileStorage {
  std::filesystem::path images_dir;
  Database* history = nullptr;  // outlives the value
};

// "images" in the data folder, created (with its parents) when missing. Every
// call looks again, so a folder removed meanwhile is made anew.
Result<std::filesystem::path> get_images_dir();
// The folder, for the clipboard watcher, with writes cut short by an earlier
// run removed.
Result<FileStorage> new_file_storage(Database& history);

// Encodes the picture as PNG in its own layout into "<file_id>.png" in the
// images folder, replacing any file of that name; writes debug lines to
// standard error. Returns the full path.
Result<std::filesystem::path> save_image(const FileStorage& storage, std::string_view file_id,
                                         const images::Picture& picture);
// Stores a PNG file as it is into "<file_id>.png", with the debug lines of
// save_image; for bytes known to decode to a picture of that size and layout.
Result<std::filesystem::path> save_png_bytes(const FileStorage& storage, std::string_view file_id,
                                             std::span<const uint8_t> png, uint32_t width,
                                             uint32_t height, images::PixelLayout layout);
// Removes the files the history recorded as its own and no longer names:
// those its deleted rows named, and those written ahead of a row that never
// came. A file the history did not record, such as one of another history
// file that was moved aside and may come back, is never touched. For
// start-up, before anything writes there; nothing goes when the rows cannot
// be read. Returns how many files were removed.
std::size_t remove_released_files(const std::filesystem::path& images_dir, Database& history);

// Writes the bytes unchanged to "<file_id>.png" in the images folder.
Result<std::filesystem::path> write_image_bytes(const FileStorage& storage,
                                                std::string_view file_id,
                                                std::span<const uint8_t> bytes);

// Writes the bytes to the file `file_name` directly in the images folder,
// replacing any file of that name; a name that is no plain file name ("",
// ".", "..", or holding "/") is refused. The error is the system's error text.
Result<std::filesystem::path> write_named_file(const FileStorage& storage,
                                               std::string_view file_name,
                                               std::span<const uint8_t> bytes);

// True when `file`, with links and ".." resolved, lies below `folder`.
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

// The text after the last "." of the path's last component; nothing when the
// name has no "." or only a leading one.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// Copies a file into the images folder under a new UUID and the source's own
// extension ("bin" when it has none), or the extension given. The error is
// the system's error text.
Result<std::filesystem::path> copy_into_storage(const FileStorage& storage,
                                                const std::filesystem::path& source);
Result<std::filesystem::path> copy_into_storage(const FileStorage& storage,
                                                const std::filesystem::path& source,
                                                std::string_view extension);

// The size the file system reports for the path (following links).
std::optional<uint64_t> file_size_of(const std::filesystem::path& path);

}  // namespace tandrell
