/*
 * Parses page HTML with Gumbo and finds the elements that simple attribute selectors name, then
 * picks picture and icon URLs from them. Each walk first parses the selector string into an
 * AttributeSelector. The walk then visits element nodes in document order and hands each match to
 * a callback that can stop it. The meta and icon lookups sit on that walk, read one attribute each
 * and resolve what they find against the page URL.
 */
#include "clipboard/og/html_meta.h"

#include <gumbo.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include "clipboard/og/url_resolve.h"
#include "common/log.h"
#include "common/text.h"

namespace tandrell::og {
namespace {

// tag_id holds the parser's enum for a known tag, or GUMBO_TAG_UNKNOWN, in which case `tag` names
// the element by its text.
struct AttributeSelector {
  std::string tag;  // lower case
  GumboTag tag_id = GUMBO_TAG_UNKNOWN;
  std::string attribute;  // lower case
  std::string value;
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

void skip_blanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
}

std::string_view take_name(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && is_name_char(s[i])) ++i;
  return s.substr(start, i - start);
}

// `tag[attribute="value"]`, with single, double or no quotes around the value.
std::optional<AttributeSelector> parse_selector(std::string_view s) {
  AttributeSelector sel;
  size_t i = 0;
  skip_blanks(s, i);
  std::string_view tag = take_name(s, i);
  // Each step requires its next character, so a missing part, extra text or an unclosed bracket
  // gives no selector rather than a partial one.
  if (tag.empty() || i >= s.size() || s[i] != '[') return std::nullopt;
  ++i;
  skip_blanks(s, i);
  std::string_view attribute = take_name(s, i);
  skip_blanks(s, i);
  if (attribute.empty() || i >= s.size() || s[i] != '=') return std::nullopt;
  ++i;
  skip_blanks(s, i);
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '"' || s[i] == '\'') {
    char quote = s[i++];
    size_t end = s.find(quote, i);
    if (end == std::string_view::npos) return std::nullopt;
    sel.value = std::string(s.substr(i, end - i));
    if (sel.value.find('\\') != std::string::npos) return std::nullopt;  // escapes unsupported
    i = end + 1;
  } else {
    std::string_view word = take_name(s, i);
    // An unquoted value may not start with a digit, so [content=1] is refused while [rel=icon] is
    // accepted.
    if (word.empty() || (word[0] >= '0' && word[0] <= '9')) return std::nullopt;
    sel.value = std::string(word);
  }
  skip_blanks(s, i);
  if (i >= s.size() || s[i] != ']') return std::nullopt;
  ++i;
  skip_blanks(s, i);
  if (i != s.size()) return std::nullopt;
  // Tag and attribute are lowered to match the parser's lower-case names; the value keeps its case
  // because values compare exactly.
  sel.tag = ascii_lower(tag);
  sel.tag_id = gumbo_tag_enum(sel.tag.c_str());
  sel.attribute = ascii_lower(attribute);
  return sel;
}

bool tag_matches(const GumboElement& element, const AttributeSelector& sel) {
  // Known tags compare by enum. An unknown selector tag matches only elements the parser also left
  // unknown, by the lower-cased name taken from their source text.
  if (sel.tag_id != GUMBO_TAG_UNKNOWN) return element.tag == sel.tag_id;
  if (element.tag != GUMBO_TAG_UNKNOWN) return false;
  GumboStringPiece name = element.original_tag;
  gumbo_tag_from_original_text(&name);
  return ascii_lower(std::string_view(name.data, name.length)) == sel.tag;
}

bool matches(const GumboElement& element, const AttributeSelector& sel) {
  if (!tag_matches(element, sel)) return false;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    // Only the first attribute with the selector's name decides; a later one with the same name is
    // never checked.
    if (sel.attribute == attr->name) return sel.value == attr->value;
  }
  return false;
}

// The width part of an icon's "sizes": up to the first lower-case x, as an
// unsigned 32-bit decimal with an optional leading plus sign.
std::optional<uint32_t> icon_width(std::string_view sizes) {
  // With no x, find returns npos and the whole string is parsed: "any" fails, "+48x48" gives 48,
  // and "32X32" fails because the upper-case X stays in the number.
  std::string_view width = sizes.substr(0, sizes.find('x'));
  if (!width.empty() && width[0] == '+') width.remove_prefix(1);
  if (width.empty()) return std::nullopt;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(width.data(), width.data() + width.size(), n);
  if (ec != std::errc() || end != width.data() + width.size()) return std::nullopt;
  return n;
}

}  // namespace

HtmlDocument::HtmlDocument(std::string_view text)
    : text_(text.substr(0, std::min(text.size(), kMaxParsedPageBytes))) {
  GumboOptions options = kGumboDefaultOptions;
  // Keeping errors copies the open-element stack for each one.
  options.max_errors = 0;
  output_ = gumbo_parse_with_options(&options, text_.data(), text_.size());
}

HtmlDocument::~HtmlDocument() {
  if (output_ != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

void HtmlDocument::for_each_match(std::string_view selector,
                                  const std::function<bool(const GumboNode&)>& visit) const {
  auto sel = parse_selector(selector);
  if (!sel || output_ == nullptr) return;
  // Pages can nest deeply: walk with a stack of our own.
  std::vector<const GumboNode*> stack{output_->document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT) {
      const GumboElement& element = node->v.element;
      // A match is visited before its children. When visit returns false the whole walk ends, not
      // just this branch. A noscript element can still match itself, though its children are
      // skipped.
      if (matches(element, *sel) && !visit(*node)) return;
      if (element.tag == GUMBO_TAG_NOSCRIPT) continue;
      children = &element.children;
    }
    // Text, comment and template nodes leave children unset, so they are neither matched nor
    // descended into.
    if (children == nullptr) continue;
    // Children are pushed last to first so the first child is popped next: children A, B, C are
    // pushed as C, B, A, so A comes first and document order holds.
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
}

std::optional<std::string_view> element_attribute(const GumboNode& node, std::string_view name) {
  if (node.type != GUMBO_NODE_ELEMENT) return std::nullopt;
  const GumboElement& element = node.v.element;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (name == attr->name) return std::string_view(attr->value);
  }
  return std::nullopt;
}

std::optional<std::string> meta_content(const HtmlDocument& doc, std::string_view selector) {
  std::optional<std::string> content;
  doc.for_each_match(selector, [&](const GumboNode& element) {
    auto value = element_attribute(element, "content");
    if (value && !value->empty()) content = std::string(*value);
    // Returning false after the first match means an empty first content gives nothing, even when
    // a later element has one.
    return false;
  });
  return content;
}

std::optional<std::string> find_og_image(const HtmlDocument& doc, std::string_view page_url) {
  // The first selector that yields content wins and its resolved URL is returned as it is; a value
  // that fails to resolve does not fall through to the Twitter selectors.
  if (auto og = meta_content(doc, "meta[property=\"og:image\"]")) {
    log_err("[OG] Found og:image");
    return resolve_url(*og, page_url);
  }
  for (const char* selector :
       {"meta[name=\"twitter:image\"]", "meta[property=\"twitter:image\"]"}) {
    if (auto twitter = meta_content(doc, selector)) {
      log_err("[OG] Found twitter:image");
      return resolve_url(*twitter, page_url);
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_favicon(const HtmlDocument& doc, std::string_view page_url) {
  for (const char* selector :
       {"link[rel=\"apple-touch-icon\"]", "link[rel=\"apple-touch-icon-precomposed\"]"}) {
    std::optional<std::string> href;
    doc.for_each_match(selector, [&](const GumboNode& element) {
      auto value = element_attribute(element, "href");
      if (value && !value->empty()) href = std::string(*value);
      return false;
    });
    if (href) {
      log_err("[OG] Found apple-touch-icon");
      return resolve_url(*href, page_url);
    }
  }

  std::optional<std::string> best_href;
  uint32_t best_size = 0;
  // Every icon link is visited; those without href, without a readable width, or narrower than 32
  // are skipped. Only a strictly larger width replaces the best, so for 16x16, 48x48, 48x48 and
  // 64x64 the 64 wins, and among equal widths the earliest stays.
  doc.for_each_match("link[rel=\"icon\"]", [&](const GumboNode& element) {
    auto href = element_attribute(element, "href");
    auto sizes = element_attribute(element, "sizes");
    if (!href || href->empty() || !sizes) return true;
    auto size = icon_width(*sizes);
    if (!size || *size < 32) return true;
    if (!best_href || *size > best_size) {
      best_href = std::string(*href);
      best_size = *size;
    }
    return true;
  });
  if (!best_href) return std::nullopt;
  log_errf("[OG] Found favicon {}x{}", best_size, best_size);
  return resolve_url(*best_href, page_url);
}

}  // namespace tandrell::og
