// Web addresses of link previews, parsed and resolved the way browsers do
// (WHATWG URL rules) on top of libcurl's URL parser, which differs from them
// on blanks, backslashes, empty and fragment-only references, unescaped
// characters and host case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrell::og {

struct ParsedUrl {
  std::string href;    // the serialised form
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets; empty when there is none
};

// An absolute address, or nothing when the text is none.
std::optional<ParsedUrl> parse_url(std::string_view text);

// `reference` (absolute or relative) resolved against `base`.
std::optional<ParsedUrl> resolve_reference(const ParsedUrl& base, std::string_view reference);

// The address a page's href names: an href starting with the lower-case
// "http://" or "https://" is taken as written; anything else is resolved
// against page_url, and when that fails the href comes back unchanged.
std::string resolve_url(std::string_view href, std::string_view page_url);

}  // namespace tandrell::og
