/*
 * Derives a display name and a 32 by 32 icon for the program that owns the clipboard.
 * detect_source_app asks the platform clipboard for the owner's program file and icon.
 * friendly_app_name maps the file's stem through a fixed table, or else capitalizes it, and
 * icon_png_base64 scales and encodes the pixels. The case helpers decode UTF-8 one code point at a
 * time and upper-case it: through a table of multi-character mappings first, then ASCII, then the
 * C.UTF-8 locale. The result is encoded back to UTF-8.
 */
#include "clipboard/capture/source_app.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <iterator>
#include <locale>
#include <utility>

#include "clipboard/images/image_codec.h"
#include "common/text.h"
#include "platform/clipboard.h"

namespace tandrell {
namespace {

// Matched by exact equality against the lowered stem, so entry order does not matter; the stem
// "WINWORD" becomes the key "winword" and yields "Word".
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kFriendlyNames = {{
    {"cmd", "Command Prompt"},
    {"powershell", "PowerShell"},
    {"windowsterminal", "Windows Terminal"},
    {"terminal", "Terminal"},
    {"spotify", "Spotify"},
    {"discord", "Discord"},
    {"slack", "Slack"},
    {"teams", "Teams"},
    {"powerpnt", "PowerPoint"},
    {"winword", "Word"},
    {"excel", "Excel"},
    {"outlook", "Outlook"},
    {"explorer", "Explorer"},
    {"notepad++", "Notepad++"},
    {"notepad", "Notepad"},
    {"code", "Visual Studio Code"},
    {"msedge", "Edge"},
    {"firefox", "Firefox"},
    {"chrome", "Chrome"},
}};

constexpr std::uint32_t kIconSize = 32;

// The first code point of a UTF-8 text and its length in bytes; nothing for
// an invalid sequence.
std::optional<std::pair<char32_t, size_t>> first_code_point(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return std::pair{char32_t(b), size_t(1)};
  // The lead byte decides the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4. A
  // continuation byte or any other byte gives 0, and so nothing.
  const size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || s.size() < len || !is_valid_utf8(s.substr(0, len))) return std::nullopt;
  // Keeps the lead byte's payload bits and appends six bits per continuation byte. For C3 A9:
  // (0xC3 & 0x1F) << 6 | (0xA9 & 0x3F) = 0x03 << 6 | 0x29 = 0xE9.
  char32_t cp = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return std::pair{cp, len};
}

// Inverse of first_code_point: 0xE9 is below 0x800 and gives the two bytes C3 A9.
std::string utf8_of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
  } else if (cp < 0x10000) {
    out += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
  } else {
    out += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
            char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
  }
  return out;
}

// The characters whose upper case is more than one character (the
// unconditional full mappings of Unicode's SpecialCasing), by code point.
struct MultiUpper {
  char32_t cp;
  std::string_view upper;
};
// clang-format off
constexpr MultiUpper kMultiUpper[] = {
    {0x00DF, "SS"}, {0x0149, "\u02BCN"}, {0x01F0, "J\u030C"},
    {0x0390, "\u0399\u0308\u0301"}, {0x03B0, "\u03A5\u0308\u0301"}, {0x0587, "\u0535\u0552"},
    {0x1E96, "H\u0331"}, {0x1E97, "T\u0308"}, {0x1E98, "W\u030A"}, {0x1E99, "Y\u030A"},
    {0x1E9A, "A\u02BE"}, {0x1F50, "\u03A5\u0313"}, {0x1F52, "\u03A5\u0313\u0300"},
    {0x1F54, "\u03A5\u0313\u0301"}, {0x1F56, "\u03A5\u0313\u0342"}, {0x1F80, "\u1F08\u0399"},
    {0x1F81, "\u1F09\u0399"}, {0x1F82, "\u1F0A\u0399"}, {0x1F83, "\u1F0B\u0399"},
    {0x1F84, "\u1F0C\u0399"}, {0x1F85, "\u1F0D\u0399"}, {0x1F86, "\u1F0E\u0399"},
    {0x1F87, "\u1F0F\u0399"}, {0x1F88, "\u1F08\u0399"}, {0x1F89, "\u1F09\u0399"},
    {0x1F8A, "\u1F0A\u0399"}, {0x1F8B, "\u1F0B\u0399"}, {0x1F8C, "\u1F0C\u0399"},
    {0x1F8D, "\u1F0D\u0399"}, {0x1F8E, "\u1F0E\u0399"}, {0x1F8F, "\u1F0F\u0399"},
    {0x1F90, "\u1F28\u0399"}, {0x1F91, "\u1F29\u0399"}, {0x1F92, "\u1F2A\u0399"},
    {0x1F93, "\u1F2B\u0399"}, {0x1F94, "\u1F2C\u0399"}, {0x1F95, "\u1F2D\u0399"},
    {0x1F96, "\u1F2E\u0399"}, {0x1F97, "\u1F2F\u0399"}, {0x1F98, "\u1F28\u0399"},
    {0x1F99, "\u1F29\u0399"}, {0x1F9A, "\u1F2A\u0399"}, {0x1F9B, "\u1F2B\u0399"},
    {0x1F9C, "\u1F2C\u0399"}, {0x1F9D, "\u1F2D\u0399"}, {0x1F9E, "\u1F2E\u0399"},
    {0x1F9F, "\u1F2F\u0399"}, {0x1FA0, "\u1F68\u0399"}, {0x1FA1, "\u1F69\u0399"},
    {0x1FA2, "\u1F6A\u0399"}, {0x1FA3, "\u1F6B\u0399"}, {0x1FA4, "\u1F6C\u0399"},
    {0x1FA5, "\u1F6D\u0399"}, {0x1FA6, "\u1F6E\u0399"}, {0x1FA7, "\u1F6F\u0399"},
    {0x1FA8, "\u1F68\u0399"}, {0x1FA9, "\u1F69\u0399"}, {0x1FAA, "\u1F6A\u0399"},
    {0x1FAB, "\u1F6B\u0399"}, {0x1FAC, "\u1F6C\u0399"}, {0x1FAD, "\u1F6D\u0399"},
    {0x1FAE, "\u1F6E\u0399"}, {0x1FAF, "\u1F6F\u0399"}, {0x1FB2, "\u1FBA\u0399"},
    {0x1FB3, "\u0391\u0399"}, {0x1FB4, "\u0386\u0399"}, {0x1FB6, "\u0391\u0342"},
    {0x1FB7, "\u0391\u0342\u0399"}, {0x1FBC, "\u0391\u0399"}, {0x1FC2, "\u1FCA\u0399"},
    {0x1FC3, "\u0397\u0399"}, {0x1FC4, "\u0389\u0399"}, {0x1FC6, "\u0397\u0342"},
    {0x1FC7, "\u0397\u0342\u0399"}, {0x1FCC, "\u0397\u0399"}, {0x1FD2, "\u0399\u0308\u0300"},
    {0x1FD3, "\u0399\u0308\u0301"}, {0x1FD6, "\u0399\u0342"}, {0x1FD7, "\u0399\u0308\u0342"},
    {0x1FE2, "\u03A5\u0308\u0300"}, {0x1FE3, "\u03A5\u0308\u0301"}, {0x1FE4, "\u03A1\u0313"},
    {0x1FE6, "\u03A5\u0342"}, {0x1FE7, "\u03A5\u0308\u0342"}, {0x1FF2, "\u1FFA\u0399"},
    {0x1FF3, "\u03A9\u0399"}, {0x1FF4, "\u038F\u0399"}, {0x1FF6, "\u03A9\u0342"},
    {0x1FF7, "\u03A9\u0342\u0399"}, {0x1FFC, "\u03A9\u0399"}, {0xFB00, "FF"},
    {0xFB01, "FI"}, {0xFB02, "FL"}, {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"},
    {0xFB06, "ST"}, {0xFB13, "\u0544\u0546"}, {0xFB14, "\u0544\u0535"},
    {0xFB15, "\u0544\u053B"}, {0xFB16, "\u054E\u0546"}, {0xFB17, "\u0544\u053D"}
};
// clang-format on

// Upper case of one character: the full mapping where it has several
// characters, else the locale's one-to-one mapping.
std::string upper_of(char32_t cp) {
  // The table must stay sorted by cp for this binary search; an exact hit returns its
  // several-character upper case.
  const auto* hit = std::lower_bound(std::begin(kMultiUpper), std::end(kMultiUpper), cp,
                                     [](const MultiUpper& m, char32_t c) { return m.cp < c; });
  if (hit != std::end(kMultiUpper) && hit->cp == cp) return std::string(hit->upper);
  // ASCII is mapped directly, without the locale.
  if (cp < 0x80) return std::string(1, char(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
  // Built once on first use and kept for the life of the process. When the C.UTF-8 locale cannot
  // be constructed the pointer is null, and non-ASCII characters come back unchanged.
  static const std::locale* unicode = []() -> const std::locale* {
    try {
      return new std::locale("C.UTF-8");
    } catch (...) {
      return nullptr;
    }
  }();
  if (unicode == nullptr) return utf8_of(cp);
  // One-to-one mapping through the locale's wide ctype facet; a character with no upper case comes
  // back as it was.
  const wchar_t upper = std::use_facet<std::ctype<wchar_t>>(*unicode).toupper(wchar_t(cp));
  return utf8_of(char32_t(upper));
}

// Lower case for the table lookup; the table's keys are ASCII, and the only
// other character whose lower case is in them is the Kelvin sign.
std::string lookup_key(std::string_view stem) {
  std::string key;
  for (size_t i = 0; i < stem.size(); ++i) {
    // The Kelvin sign takes three bytes in UTF-8. Pushing 'k' and adding 2, plus the loop's own
    // step, skips all three.
    if (stem.substr(i).starts_with("\u212A")) {
      key.push_back('k');
      i += 2;
      continue;
    }
    key.push_back(stem[i]);
  }
  // Every other byte is copied as it is, and afterwards only ASCII letters are lowered.
  return ascii_lower(key);
}

}  // namespace

std::string capitalize_first(std::string_view text) {
  auto first = first_code_point(text);
  // Empty text, or text starting with an invalid sequence, comes back unchanged.
  if (!first) return std::string(text);
  return upper_of(first->first) + std::string(text.substr(first->second));
}

std::string upper_case(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto cp = first_code_point(text);
    if (!cp) {
      // A byte that starts no valid sequence is copied and the scan moves on by one byte, so
      // invalid bytes keep their places in the output.
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    out += upper_of(cp->first);
    text.remove_prefix(cp->second);
  }
  return out;
}

std::optional<std::string> friendly_app_name(const std::filesystem::path& program) {
  const std::filesystem::path name = program.filename();
  if (name.empty()) return std::nullopt;
  // The stem is made valid UTF-8 before both the lookup and the capitalization.
  const std::string stem = to_valid_utf8(name.stem().native());
  const std::string key = lookup_key(stem);
  for (const auto& [k, v] : kFriendlyNames) {
    if (k == key) return std::string(v);
  }
  // Checked after the lookup, since an empty key matches no entry. An unknown "mytool.exe" gives
  // "Mytool".
  if (stem.empty()) return std::nullopt;
  return capitalize_first(stem);
}

std::optional<std::string> icon_png_base64(const platform::IconPixels& icon) {
  auto picture =
      images::make_picture(icon.width, icon.height, images::PixelLayout::Rgba8, icon.rgba);
  // make_picture runs first, and a zero width or height is rejected either way, so neither case
  // reaches the resize.
  if (!picture || icon.width == 0 || icon.height == 0) return std::nullopt;
  // Any other size is scaled to exactly 32 by 32; an icon already that size is encoded as it is.
  if (icon.width != kIconSize || icon.height != kIconSize) {
    picture = images::resize_exact(*picture, kIconSize, kIconSize);
    if (!picture) return std::nullopt;
  }
  auto png = images::encode_png(*picture);
  if (!png) return std::nullopt;
  return images::base64_encode(*png);
}

SourceApp detect_source_app(std::uint64_t owner_handle) {
  auto board = platform::system_clipboard();
  // With no clipboard or no known owner, both fields stay absent. A missing icon leaves only the
  // icon absent.
  if (!board) return {};
  auto owner = board->owner_program(owner_handle);
  if (!owner) return {};
  SourceApp app;
  app.name = friendly_app_name(owner->program);
  if (owner->icon) app.icon = icon_png_base64(*owner->icon);
  return app;
}

}  // namespace tandrell
