/*
 * Splits RTF source text into tokens in one pass: group braces, runs of plain text, escaped line
 * breaks, hex bytes, control symbols, and control words with an optional integer parameter. Plain
 * characters collect in a buffer that is flushed as a single Text token before any other token is
 * pushed, so text broken only by source line breaks stays one token. A malformed escape, an
 * overlong word or number, or \bin data running past the end stops tokenizing with an error naming
 * the backslash's offset.
 */
#include "clipboard/rtf/rtf_lexer.h"

#include <cstdint>
#include <string>

namespace tandrell::rtf {
namespace {

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error lex_error(std::string what, size_t pos) {
  return make_error(what + " at offset " + std::to_string(pos));
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  std::string text;
  // text is moved out and then cleared, leaving it valid and empty for the next run.
  auto flush_text = [&] {
    if (!text.empty()) {
      tokens.push_back(Token{TokenKind::Text, std::move(text), std::nullopt, 0});
      text.clear();
    }
  };
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == '{' || c == '}') {
      flush_text();
      tokens.push_back(Token{c == '{' ? TokenKind::GroupOpen : TokenKind::GroupClose, {}, {}, 0});
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {  // source line breaks carry no meaning
      ++i;
      continue;
    }
    if (c != '\\') {
      text += c;
      ++i;
      continue;
    }
    // A backslash starts an escape.
    const size_t start = i;
    // A lone final backslash has nothing to escape.
    if (i + 1 >= n) return lex_error("backslash at end of input", start);
    const char d = s[i + 1];
    // An escaped CR, LF or CRLF becomes one LineBreak token; a CRLF pair is consumed whole.
    if (d == '\n' || d == '\r') {
      flush_text();
      tokens.push_back(Token{TokenKind::LineBreak, {}, {}, 0});
      i += 2;
      if (d == '\r' && i < n && s[i] == '\n') ++i;
      continue;
    }
    if (d == '\'') {
      // \'e9 needs four bytes counting the backslash and yields byte 0xE9 (233 = 14*16+9).
      if (n - i < 4) return lex_error("incomplete hex escape", start);
      const int hi = hex_value(s[i + 2]);
      const int lo = hex_value(s[i + 3]);
      if (hi < 0 || lo < 0) return lex_error("invalid hex escape", start);
      flush_text();
      tokens.push_back(Token{TokenKind::HexByte, {}, {}, uint8_t(hi * 16 + lo)});
      i += 4;
      continue;
    }
    // Any other non-letter after the backslash, such as a brace or another backslash, is a
    // one-character control symbol.
    if (!is_letter(d)) {
      flush_text();
      tokens.push_back(Token{TokenKind::ControlSymbol, std::string(1, d), {}, 0});
      i += 2;
      continue;
    }
    // Control word: letters, an optional signed number, an optional blank.
    size_t j = i + 1;
    while (j < n && is_letter(s[j])) ++j;
    // kMaxControlWordLength counts only the letters of the word.
    if (j - (i + 1) > kMaxControlWordLength) return lex_error("control word too long", start);
    Token word{TokenKind::ControlWord, std::string(s.substr(i + 1, j - (i + 1))), {}, 0};
    bool negative = false;
    // A '-' counts as a sign only when a digit follows it; otherwise it stays in the text.
    if (j < n && s[j] == '-' && j + 1 < n && is_digit(s[j + 1])) {
      negative = true;
      ++j;
    }
    if (j < n && is_digit(s[j])) {
      int64_t value = 0;
      size_t digits = 0;
      while (j < n && is_digit(s[j])) {
        // Ten digits always fit in int64, and the range check then limits the value to int32. So
        // \fs2147483648 fails while \li-2147483648 passes.
        if (++digits > 10) return lex_error("control word parameter too long", start);
        value = value * 10 + (s[j] - '0');
        ++j;
      }
      if (negative) value = -value;
      if (value > INT32_MAX || value < INT32_MIN) {
        return lex_error("control word parameter out of range", start);
      }
      word.param = int32_t(value);
    }
    if (j < n && s[j] == ' ') ++j;  // the delimiting blank belongs to the word
    flush_text();
    // Binary data: skip the given number of bytes unread.
    if (word.text == "bin") {
      const int64_t count = word.param.value_or(0);
      if (count < 0 || uint64_t(count) > n - j) return lex_error("binary data past end", start);
      j += size_t(count);
    }
    tokens.push_back(std::move(word));
    i = j;
  }
  flush_text();
  return tokens;
}

}  // namespace tandrell::rtf
