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

// Most markdown text a document may yield; larger output is an error.
inline constexpr size_t kMaxMarkdownBytes = 64u * 1024 * 1024;

}  // namespace tandrell
