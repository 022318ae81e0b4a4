/*
 * Works out how to show the program that owns the clipboard: a display name and a 32 by 32 PNG
 * icon in base64. detect_source_app asks the platform clipboard for its owner. friendly_app_name
 * picks the name from a fixed table keyed by the lower-cased file stem, then from the desktop
 * name, then from the stem with its first character upper-cased. icon_png_base64 resizes and
 * encodes the icon. The UTF-8 helpers decode one code point at a time and upper-case it, including
 * characters whose upper case is several letters.
 */
#include "clipboard/source_app.h"

#include <array>
#include <cwctype>
#include <locale>
#include <utility>

#include "clipboard/image_codec.h"
#include "common/text.h"
#include "platform/clipboard.h"

namespace tandrell {
namespace {

// Keys are lower-case file stems without extension, compared for exact equality with lookup_key's
// result.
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

// Every icon returned is resized to this width and height in pixels.
constexpr std::uint32_t kIconSize = 32;

// The first code point of a UTF-8 text and its length in bytes; nothing for
// an invalid sequence.
std::optional<std::pair<char32_t, size_t>> first_code_point(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return std::pair{char32_t(b), size_t(1)};
  // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4. A continuation
  // byte or any other lead gives 0, and so no result.
  const size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || s.size() < len || !is_valid_utf8(s.substr(0, len))) return std::nullopt;
  // The lead keeps its low 7 - len bits. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03 << 6) |
  // (0xA9 & 0x3F) = 0xE9.
  char32_t cp = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return std::pair{cp, len};
}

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

// Upper case of one character: the multi-character mappings that can start
// a file name, else the locale's one-to-one mapping.
std::string upper_of(char32_t cp) {
  switch (cp) {
    case U'\u00DF':
      return "SS";
    case U'\uFB00':
      return "FF";
    case U'\uFB01':
      return "FI";
    case U'\uFB02':
      return "FL";
    case U'\uFB03':
      return "FFI";
    case U'\uFB04':
      return "FFL";
    case U'\uFB05':
    case U'\uFB06':
      return "ST";
    case U'\u0149':
      return "\u02BCN";
    default:
      break;
  }
  // ASCII letters are shifted directly, without the locale.
  if (cp < 0x80) return std::string(1, char(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
  // The UTF-8 locale is created once, on the first non-ASCII character, and kept for the life of
  // the process. If it cannot be created, non-ASCII characters keep their own value.
  static const std::locale* unicode = []() -> const std::locale* {
    try {
      return new std::locale("C.UTF-8");
    } catch (...) {
      return nullptr;
    }
  }();
  if (unicode == nullptr) return utf8_of(cp);
  const wchar_t upper = std::use_facet<std::ctype<wchar_t>>(*unicode).toupper(wchar_t(cp));
  return utf8_of(char32_t(upper));
}

// Lower case for the table lookup; the table's keys are ASCII, and the only
// other character whose lower case is in them is the Kelvin sign.
std::string lookup_key(std::string_view stem) {
  std::string key;
  for (size_t i = 0; i < stem.size(); ++i) {
    if (stem.substr(i).starts_with("\u212A")) {
      key.push_back('k');
      i += 2;
      continue;
    }
    key.push_back(stem[i]);
  }
  return ascii_lower(key);
}

}  // namespace

std::string capitalize_first(std::string_view text) {
  auto first = first_code_point(text);
  // Text that does not start with a valid character is returned unchanged; "ßx" becomes "SSx".
  if (!first) return std::string(text);
  return upper_of(first->first) + std::string(text.substr(first->second));
}

std::string upper_case(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto cp = first_code_point(text);
    // A byte that starts no valid character is copied as it is, and scanning resumes at the next
    // byte.
    if (!cp) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    out += upper_of(cp->first);
    text.remove_prefix(cp->second);
  }
  return out;
}

std::optional<std::string> friendly_app_name(const std::filesystem::path& program,
                                             const std::optional<std::string>& desktop_name) {
  const std::filesystem::path name = program.filename();
  // A path with no file-name part, such as one ending in a separator, yields nothing.
  if (name.empty()) return std::nullopt;
  // The stem drops the last extension, so "WINWORD.EXE" gives the stem "WINWORD", the key
  // "winword" and the name "Word".
  const std::string stem = to_valid_utf8(name.stem().native());
  const std::string key = lookup_key(stem);
  for (const auto& [k, v] : kFriendlyNames) {
    if (k == key) return std::string(v);
  }
  // A non-empty desktop name is used only when the table has no match; the capitalized stem is the
  // last choice.
  if (desktop_name && !desktop_name->empty()) return to_valid_utf8(*desktop_name);
  if (stem.empty()) return std::nullopt;
  return capitalize_first(stem);
}

std::optional<std::string> icon_png_base64(const platform::IconPixels& icon) {
  auto picture =
      images::make_picture(icon.width, icon.height, images::PixelLayout::Rgba8, icon.rgba);
  // Zero dimensions are rejected even when make_picture accepts them.
  if (!picture || icon.width == 0 || icon.height == 0) return std::nullopt;
  // Icons of any other size are scaled to exactly 32 by 32; a failed resize gives no icon.
  if (icon.width != kIconSize || icon.height != kIconSize) {
    picture = images::resize_exact(*picture, kIconSize, kIconSize);
    if (!picture) return std::nullopt;
  }
  auto png = images::encode_png(*picture);
  if (!png) return std::nullopt;
  return images::base64_encode(*png);
}

SourceApp detect_source_app() {
  // With no clipboard or no owner, an empty SourceApp is returned. Otherwise name and icon are
  // filled independently, so a name can come without an icon.
  auto board = platform::system_clipboard();
  if (!board) return {};
  auto owner = board->owner_program();
  if (!owner) return {};
  SourceApp app;
  app.name = friendly_app_name(owner->program, owner->desktop_name);
  if (owner->icon) app.icon = icon_png_base64(*owner->icon);
  return app;
}

}  // namespace tandrell
