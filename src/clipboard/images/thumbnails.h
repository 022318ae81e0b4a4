// Small pictures for the history strip: a picture scaled so its longer side
// has a given length, and the thumbnail (or desktop icon) of any file path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "clipboard/images/image_codec.h"
#include "common/result.h"

namespace tandrell {

// The size a thumbnail of a width x height picture gets: the longer side
// becomes `size` exactly (shrunk or enlarged), the other side keeps the
// proportion, computed in single precision and truncated (it may be 0).
std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t width, uint32_t height, uint32_t size);

// A PNG thumbnail in the picture's own layout. Errors read
// "Failed to encode thumbnail: " followed by the encoder's text.
Result<std::vector<uint8_t>> make_png_thumbnail(const images::Picture& picture, uint32_t size);
// A baseline JPEG thumbnail, quality 75; alpha is dropped, 16-bit and float
// pictures fail.
Result<std::vector<uint8_t>> make_jpeg_thumbnail(const images::Picture& picture, uint32_t size);

// Decodes a picture file as the format its lower-cased extension names, and
// only as that format; files of other extensions, larger files than a
// thumbnail reads, and pictures of another format fail.
Result<images::Picture> load_picture_file(const std::filesystem::path& path);

// For a file with one of the picture extensions: a JPEG thumbnail of the
// picture decoded as the format the extension names. For any other path that
// exists (folders too): a PNG thumbnail of the desktop's icon for it.
// Nothing on any failure.
std::optional<std::vector<uint8_t>> file_thumbnail(const std::filesystem::path& path,
                                                   uint32_t size);

}  // namespace tandrell
