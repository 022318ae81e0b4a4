// Tokens of an RTF text. The lexer is strict and bounded: a malformed escape
// or an oversized control word is an error, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tandrell::rtf {

enum class TokenKind {
  GroupOpen,      // {
  GroupClose,     // }
  ControlWord,    // \name or \nameN
  ControlSymbol,  // \ followed by one non-letter: \* \~ \- \_ \{ \} \\ ...
  HexByte,        // \'xx: one byte of the document's code page
  Text,           // plain text, line feeds and carriage returns removed
  LineBreak,      // a backslash directly followed by a line feed
};

struct Token {
  TokenKind kind;
  std::string text;              // word name, symbol, or the text
  std::optional<int32_t> param;  // control word parameter
  uint8_t byte = 0;              // HexByte value
};

// Longest control word name accepted (the format's own limit).
inline constexpr size_t kMaxControlWordLength = 32;

Result<std::vector<Token>> tokenize(std::string_view text);

}  // namespace tandrell::rtf
