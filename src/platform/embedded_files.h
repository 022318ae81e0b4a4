// The web UI's files compiled into the program: request path → brotli bytes,
// sorted by path so a lookup is a binary search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tandrell::platform {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-....js"
  std::string_view content_type;
  const std::uint8_t* data = nullptr;  // brotli stream
  std::size_t size = 0;
  std::size_t raw_size = 0;  // bytes after decompression
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// The file for a request path ("/" means "/index.html"); nullptr when absent.
const EmbeddedFile* find_embedded_file(EmbeddedFiles files, std::string_view path);
// The decompressed bytes of one file.
Result<std::string> decompress_embedded_file(const EmbeddedFile& file);

}  // namespace tandrell::platform
