// The functions of syntax_set.h and content_patterns.h, through the
// highlighting engine.
#include "clipboard/detect/highlighting_engine.h"

#include "clipboard/detect/syntax_set.h"

namespace tandrell {

namespace syntax_set {

std::optional<std::string> find_by_first_line(std::string_view line) {
  const HighlightingEngine* e = highlighting_engine();
  // Without an engine, no syntax is found from a first line.
  if (e == nullptr) return std::nullopt;
  return e->find_by_first_line(line);
}

std::optional<std::string> highlight_body(std::string_view text, std::string_view name_or_extension,
                                          std::size_t max_lines) {
  const HighlightingEngine* e = highlighting_engine();
  // Without an engine, nothing is highlighted, so the caller gets no body.
  if (e == nullptr) return std::nullopt;
  return e->highlight_body(text, name_or_extension, max_lines);
}

}  // namespace syntax_set

namespace content_patterns {

bool search(std::string_view subject, Pattern pattern) {
  const HighlightingEngine* e = highlighting_engine();
  // Without an engine, every pattern search reports no match, so detection never sees a colour,
  // log, shell or diff marker.
  if (e == nullptr) return false;
  return e->search(subject, pattern);
}

}  // namespace content_patterns

}  // namespace tandrell
