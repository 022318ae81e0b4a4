// The picture and icon metadata of a web page: an error-tolerant HTML5 parse
// and a matcher for the `tag[attribute="value"]` selectors the previews use
// (whole-value, case-sensitive compare; matches in document order).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct GumboInternalOutput;
struct GumboInternalNode;

namespace tandrell::og {

// The parser's cost grows with the square of the nesting depth, so an
// outside page is parsed only up to this many bytes (picture and icon
// metadata sit at the start of a page).
inline constexpr std::size_t kMaxParsedPageBytes = 256u << 10;

class HtmlDocument {
 public:
  // Invalid UTF-8 reads as U+FFFD; text beyond kMaxParsedPageBytes is ignored.
  explicit HtmlDocument(std::string_view text);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // Elements that match, in document order, until `visit` returns false.
  // Template contents and noscript contents (text to a browser that runs
  // scripts) are not looked at. A selector that does not parse matches nothing.
  void for_each_match(std::string_view selector,
                      const std::function<bool(const GumboInternalNode&)>& visit) const;

 private:
  std::string text_;
  GumboInternalOutput* output_ = nullptr;
};

// The attribute's value when the element has it.
std::optional<std::string_view> element_attribute(const GumboInternalNode& element,
                                                  std::string_view name);

// The "content" of the first element matching `selector`, when present and
// not empty; later matches are never looked at.
std::optional<std::string> meta_content(const HtmlDocument& doc, std::string_view selector);

// The page's Open Graph or Twitter Card picture, resolved against page_url.
std::optional<std::string> find_og_image(const HtmlDocument& doc, std::string_view page_url);

// The page's apple-touch icon, or its largest icon link of at least 32 pixels
// by its "sizes", resolved against page_url.
std::optional<std::string> find_favicon(const HtmlDocument& doc, std::string_view page_url);

}  // namespace tandrell::og
