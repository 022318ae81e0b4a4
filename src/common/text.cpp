#include "common/text.h"

#include <cstdint>
#include <cstring>

namespace tandrell {
namespace {

struct Decoded {
  char32_t cp;  // 0xFFFFFFFF when invalid
  size_t len;
};

constexpr char32_t kInvalid = 0xFFFFFFFF;

Decoded decode_at(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  size_t need;
  char32_t cp;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    need = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  if (i + need >= s.size()) return {kInvalid, 1};
  for (size_t k = 1; k <= need; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {kInvalid, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalid, 1};
  return {cp, need + 1};
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes from `i` on that are ASCII, eight at a time.
size_t ascii_run(std::string_view s, size_t i) {
  const size_t start = i;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

// Where the first invalid sequence at or after `i` begins (the size when none).
size_t valid_until(std::string_view s, size_t i) {
  while (i < s.size()) {
    i += ascii_run(s, i);
    if (i >= s.size()) break;
    Decoded d = decode_at(s, i);
    if (d.cp == kInvalid) return i;
    i += d.len;
  }
  return s.size();
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    Decoded d = decode_at(text, start);
    if (d.cp == kInvalid || !is_white_space(d.cp)) break;
    start += d.len;
  }
  // From the end backwards, so a long text costs only its trailing blanks. A
  // valid sequence cannot begin inside another, so the character that ends at
  // `end` is the one a forward walk would find there.
  size_t end = text.size();
  while (end > start) {
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && is_continuation(text[lead])) --lead;
    Decoded d = decode_at(text, lead);
    if (d.cp == kInvalid || lead + d.len != end || !is_white_space(d.cp)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

size_t utf8_length(std::string_view text) {
  // Every byte that is not a continuation byte starts a code point, and so
  // does a continuation byte that no valid sequence claims.
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t run = ascii_run(text, i);
    n += run;
    i += run;
    if (i < text.size()) {
      i += decode_at(text, i).len;
      ++n;
    }
  }
  return n;
}

bool is_valid_utf8(std::string_view text) {
  return valid_until(text, 0) == text.size();
}

std::string to_valid_utf8(std::string_view text) {
  size_t bad = valid_until(text, 0);
  if (bad == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  // Valid runs are copied whole; each byte that begins no valid sequence
  // becomes one U+FFFD.
  while (bad < text.size()) {
    out.append(text.substr(i, bad - i));
    out += "\xEF\xBF\xBD";
    i = bad + decode_at(text, bad).len;
    bad = valid_until(text, i);
  }
  out.append(text.substr(i));
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace tandrell
