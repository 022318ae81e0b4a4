// The markdown form of a rich-text copy: the visible text with bold and
// italic between asterisks and underline between u tags, a line break where
// the paragraph properties change; or, when the rich-text data is in fact
// HTML, that HTML without its style blocks. A pure function of its input.
#pragma once

#include <span>
#include <string>

#include "common/result.h"

namespace tandrell {

// Errors begin with "RTF lexer error: " or "RTF parser error: ".
Result<std::string> rtf_to_markdown(std::span<const uint8_t> data);

// Largest rich text (RTF or HTML) converted; larger input is an error before
// any work. The lexer's tokens take about sixteen times the document, so a
// 34 MB copy once held over half a gigabyte and the capture for seconds; the
// copy keeps its plain text and its RTF for pasting either way.
inline constexpr size_t kMaxRichTextInputBytes = 4u * 1024 * 1024;
// Most markdown text a document may yield; larger output is an error.
inline constexpr size_t kMaxMarkdownBytes = 64u * 1024 * 1024;

}  // namespace tandrell
