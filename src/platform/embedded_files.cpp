/*
 * Looks up a request path in the path-sorted file table by binary search, and unpacks a file's
 * brotli stream into a buffer of exactly its recorded size.
 */
#include "platform/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>

namespace tandrell::platform {

const EmbeddedFile* find_embedded_file(EmbeddedFiles files, std::string_view path) {
  // An empty path counts as the root, and the root serves the index page.
  if (path.empty() || path == "/") path = "/index.html";
  // lower_bound finds the first entry not below `path`; it is a hit only when its path is equal.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress_embedded_file(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  std::size_t size = out.size();
  const auto status =
      BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  // A failed decode, or one that fills fewer bytes than raw_size, counts as corruption.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.raw_size) {
    return make_error("Corrupt embedded file " + std::string(file.path));
  }
  return out;
}

}  // namespace tandrell::platform
