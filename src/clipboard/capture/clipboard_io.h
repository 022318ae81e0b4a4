// The program's only access to the clipboard contents: what one change holds
// (text, text with its rich form, a picture, a list of files) and the writers
// that copy back puts items on the clipboard with. Everything goes through the
// process-wide platform clipboard; without one, reads give nothing and writes
// fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clipboard/images/file_storage.h"
#include "common/result.h"

namespace tandrell {

namespace clipboard_content {
struct Text {
  std::string text;
};
// `rtf` is the RTF document as offered.
struct RichText {
  std::string text;
  std::string rtf;
};
struct Image {
  ClipboardImage image;
};
// At least one path, in the owner's order; paths are kept as the file system
// names them (not necessarily UTF-8).
struct Files {
  std::vector<std::filesystem::path> paths;
};
struct Empty {};
}  // namespace clipboard_content

using ClipboardContent =
    std::variant<clipboard_content::Text, clipboard_content::RichText, clipboard_content::Image,
                 clipboard_content::Files, clipboard_content::Empty>;

// How long one request may wait for the owner. A change whose owner missed a
// deadline reads no further targets.
inline constexpr std::chrono::milliseconds kTargetsTimeout{1000};
inline constexpr std::chrono::milliseconds kDataTimeout{5000};

// Never fails: every failing step gives the next-lower result, Empty in the end.
ClipboardContent read_clipboard_content();
// The clipboard's text; nothing when there is none, it is empty or unreadable.
std::optional<std::string> read_clipboard_text();

Status set_clipboard_text(const std::string& text);
Status set_clipboard_rich_text(const std::string& text, const std::string& rtf);
Status set_clipboard_files(const std::vector<std::string>& paths);
Status set_clipboard_image(const std::filesystem::path& path);

// --- formats, exposed for tests ---------------------------------------------

// The file paths of "x-special/gnome-copied-files" (first line "copy" or
// "cut") or "text/uri-list" ("#" lines are comments): local file URIs only,
// percent-decoded; other URIs are skipped.
std::vector<std::filesystem::path> parse_file_list(std::string_view target, std::string_view bytes);
// "file://" followed by the path with every byte outside the unreserved set
// and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);
// Width and height from a PNG's header; nothing when the bytes are no PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(std::span<const std::uint8_t> png);

}  // namespace tandrell
