/*
 * Converts clipboard rich text to markdown. Input over kMaxRichTextInputBytes is refused before
 * any work. Data whose first byte is '<' is handled as HTML and only loses its style blocks.
 * Anything else goes through the lexer and the parser into runs. The runs are written in order,
 * each line piece wrapped in emphasis markers, with a line feed wherever the paragraph properties
 * change.
 */
#include "clipboard/rtf/rtf_markdown.h"

#include <string_view>

#include "clipboard/rtf/rtf_lexer.h"
#include "clipboard/rtf/rtf_parser.h"
#include "common/text.h"

namespace tandrell {
namespace {

// Removes every span from "<style" (in any case) through the next "</style>", then trims the
// result. An opening tag with no closing one keeps everything from that tag onward. For example,
// "a<STYLE>x</style>b" gives "ab".
std::string strip_style_blocks(std::string_view bytes) {
  const std::string text = to_valid_utf8(bytes);
  // Lower-casing only ASCII letters keeps every position of the copy equal
  // to the same position of the text.
  const std::string lower = ascii_lower(text);
  std::string out;
  size_t pos = 0;
  size_t kept_from = 0;
  while (true) {
    const size_t open = lower.find("<style", pos);
    if (open == std::string::npos) break;
    const size_t close = lower.find("</style>", open);
    if (close == std::string::npos) break;
    out.append(text, kept_from, open - kept_from);
    pos = kept_from = close + 8;
  }
  out.append(text, kept_from);
  return std::string(trim_unicode(out));
}

// Underline wraps the asterisks, so bold underlined "x" becomes "<u>**x**</u>". An empty piece
// writes nothing, so no bare marker pair such as "****" appears.
void append_piece(std::string& out, std::string_view piece, const rtf::Run& run) {
  if (piece.empty()) return;
  const char* marker = run.bold && run.italic ? "***" : run.bold ? "**" : run.italic ? "*" : "";
  if (run.underline) out += "<u>";
  out += marker;
  out.append(piece);
  out += marker;
  if (run.underline) out += "</u>";
}

}  // namespace

Result<std::string> rtf_to_markdown(std::span<const uint8_t> data) {
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (bytes.size() > kMaxRichTextInputBytes) {
    return make_error("RTF lexer error: rich text of " + std::to_string(bytes.size()) +
                      " bytes exceeds the limit of " + std::to_string(kMaxRichTextInputBytes) +
                      " bytes");
  }
  if (!bytes.empty() && bytes.front() == '<') return strip_style_blocks(bytes);

  auto tokens = rtf::tokenize(to_valid_utf8(bytes));
  if (!tokens) return make_error("RTF lexer error: " + tokens.error());
  auto runs = rtf::parse(*tokens);
  if (!runs) return make_error("RTF parser error: " + runs.error());

  std::string out;
  const rtf::ParagraphProps* previous = nullptr;
  for (const rtf::Run& run : *runs) {
    if (previous != nullptr && !(*previous == run.paragraph)) out += '\n';
    previous = &run.paragraph;
    std::string_view rest = run.text;
    // Splitting at each line feed keeps markers from spanning lines: a bold run "a\nb" becomes
    // "**a**\n**b**".
    while (true) {
      const size_t nl = rest.find('\n');
      append_piece(out, rest.substr(0, nl), run);
      if (nl == std::string_view::npos) break;
      out += '\n';
      rest.remove_prefix(nl + 1);
    }
    // The size is checked after each run, so the error comes at the first run that crosses the
    // limit.
    if (out.size() > kMaxMarkdownBytes) return make_error("RTF parser error: document too large");
  }
  return out;
}

}  // namespace tandrell
