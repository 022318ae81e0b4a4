// The document body of an RTF text as runs: pieces of text that share their
// character emphasis and paragraph properties, in document order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/rtf/rtf_lexer.h"
#include "common/result.h"

namespace tandrell::rtf {

enum class Alignment { Left, Center, Right, Justify, Distribute };
enum class LineSpacingKind { Auto, Number, Invalid };

struct ParagraphProps {
  Alignment alignment = Alignment::Left;
  int32_t space_before = 0;
  int32_t space_after = 0;
  LineSpacingKind line_spacing_kind = LineSpacingKind::Auto;
  int32_t line_spacing = 0;  // meaningful for LineSpacingKind::Number only
  int32_t line_multiplier = 0;
  int32_t left_indent = 0;
  int32_t right_indent = 0;
  int32_t first_line_indent = 0;
  int32_t tab_width = 0;

  // Two spacings of kind Auto or Invalid are equal whatever their number.
  bool operator==(const ParagraphProps& o) const;
};

struct Run {
  std::string text;  // UTF-8; "\n" for explicit line breaks
  bool bold = false;
  bool italic = false;
  bool underline = false;
  ParagraphProps paragraph;
};

// Deepest group nesting accepted.
inline constexpr int kMaxGroupDepth = 256;
// Most text (bytes of UTF-8) a document may yield.
inline constexpr size_t kMaxDocumentText = 32u * 1024 * 1024;

Result<std::vector<Run>> parse(const std::vector<Token>& tokens);

}  // namespace tandrell::rtf
