// Byte forms of clipboard targets: file lists as URIs, PNG headers.
#include <cstdint>

#include "clipboard/capture/clipboard_io.h"
#include "common/text.h"

namespace tandrell {
namespace {

// Gives -1 for any character that is not a hex digit; percent_decode then keeps the '%' and what
// follows as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%': "a%20b" becomes "a b", while "%zz" and a
    // trailing "%4" are copied as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The local path a file URI names; nothing for other URIs and remote hosts.
std::optional<std::filesystem::path> path_of_file_uri(std::string_view uri) {
  if (!starts_with_ascii_ci(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && ascii_lower(host) != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path = percent_decode(rest);
  // A "%00" escape would put a NUL into the path, which no file system path can hold, so such URIs
  // are dropped.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(std::move(path));
}

}  // namespace

std::vector<std::filesystem::path> parse_file_list(std::string_view target,
                                                   std::string_view bytes) {
  std::vector<std::filesystem::path> paths;
  bool first = true;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // The last line counts even without a closing newline.
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Some owners end the data with a NUL.
    while (line.ends_with('\0')) line.remove_suffix(1);
    const bool was_first = first;
    first = false;
    if (target == "x-special/gnome-copied-files" && was_first &&
        (line == "copy" || line == "cut")) {
      continue;
    }
    // Blank lines and "#" comment lines are skipped for both targets.
    if (line.empty() || line.starts_with('#')) continue;
    if (auto path = path_of_file_uri(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : path.native()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

std::optional<std::pair<uint32_t, uint32_t>> png_size(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes cover the 8-byte signature, the first chunk's length and type, and the IHDR width and
  // height. IHDR must be the first chunk, with both sizes stored big-endian at offsets 16 and 20.
  if (png.size() < 24) return std::nullopt;
  for (size_t i = 0; i < 8; ++i) {
    if (png[i] != kSignature[i]) return std::nullopt;
  }
  if (png[12] != 'I' || png[13] != 'H' || png[14] != 'D' || png[15] != 'R') return std::nullopt;
  auto be32 = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
           uint32_t(png[at + 3]);
  };
  const uint32_t width = be32(16);
  const uint32_t height = be32(20);
  // A zero width or height is not a usable picture, so the bytes count as no PNG.
  if (width == 0 || height == 0) return std::nullopt;
  return std::pair{width, height};
}

}  // namespace tandrell
