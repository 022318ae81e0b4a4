/*
 * Parses and resolves web addresses by rewriting the text into a form libcurl's URL API accepts,
 * then reading back libcurl's own serialisation. Input is first cleaned as browsers do. prepare
 * then produces either an absolute address or a reference relative to a base, turning backslashes
 * into slashes and percent-escaping the path, query and fragment. finish lower-cases the host and
 * collects href, scheme and host. resolve_reference handles empty and fragment-only references
 * itself.
 */
#include "clipboard/og/url_resolve.h"

#include <curl/curl.h>

#include <memory>

#include "common/text.h"

namespace tandrell::og {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Owns a string that libcurl allocated and frees it with curl_free, also on early returns.
struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// Browsers drop leading and trailing controls and blanks, and every tab and
// line break inside.
std::string clean_input(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The lower-cased scheme and what follows its colon, when the text has one.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view s) {
  // A scheme is a letter followed by letters, digits, '+', '-' or '.' up to the first colon.
  // "Mailto:x" gives ("mailto", "x"), while "a b:c" and "/a:b" give nothing.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !alpha(s[0])) return std::nullopt;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return std::make_pair(ascii_lower(s.substr(0, i)), s.substr(i + 1));
    bool ok = alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  return std::nullopt;
}

// Special schemes read a backslash as a slash before the query.
std::string backslashes_to_slashes(std::string_view s) {
  // For example, a\b?c\d becomes a/b?c\d.
  std::string out(s);
  for (char& c : out) {
    if (c == '?' || c == '#') break;
    if (c == '\\') c = '/';
  }
  return out;
}

void percent_encode_into(std::string& out, std::string_view part, std::string_view set) {
  // Control bytes, DEL and every non-ASCII byte are always escaped, together with the characters
  // in set. A space becomes %20 and byte 0xC3 becomes %C3.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : part) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F || set.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
}

// Escapes path, query and fragment as browsers do, so libcurl accepts them
// and yields the same text.
std::string encode_path_query_fragment(std::string_view s) {
  std::string out;
  // The fragment is split off first, so a '?' inside it stays in the fragment. Path, query and
  // fragment each use their own escape set.
  size_t hash = s.find('#');
  std::string_view before_fragment = s.substr(0, hash);
  size_t question = before_fragment.find('?');
  percent_encode_into(out, before_fragment.substr(0, question), " \"<>`{}");
  if (question != std::string_view::npos) {
    out.push_back('?');
    percent_encode_into(out, before_fragment.substr(question + 1), " \"#<>'");
  }
  if (hash != std::string_view::npos) {
    out.push_back('#');
    percent_encode_into(out, s.substr(hash + 1), " \"<>`");
  }
  return out;
}

// "authority/path?query#fragment" with the part after the authority escaped.
std::string encode_after_authority(std::string_view s) {
  // Only the text from the first '/', '?' or '#' is escaped; the authority goes to libcurl
  // unchanged.
  size_t end = s.find_first_of("/?#");
  if (end == std::string_view::npos) return std::string(s);
  return std::string(s.substr(0, end)) + encode_path_query_fragment(s.substr(end));
}

// The text to hand libcurl: an absolute address, or a reference relative to
// `base`; nothing when browsers would reject it outright.
std::optional<std::string> prepare(const std::string& s, const ParsedUrl* base) {
  // A non-special scheme gets only its remainder escaped, with no authority handling.
  bool base_special = base != nullptr && is_special_scheme(base->scheme);
  if (auto scheme = split_scheme(s)) {
    const auto& [name, rest_raw] = *scheme;
    if (!is_special_scheme(name)) {
      return name + ":" + encode_path_query_fragment(rest_raw);
    }
    std::string rest = backslashes_to_slashes(rest_raw);
    // "http:g" against an http page is a relative reference.
    if (base != nullptr && base->scheme == name && rest.rfind("//", 0) != 0) {
      return prepare(rest, base);
    }
    size_t slashes = rest.find_first_not_of('/');
    if (slashes == std::string::npos) return std::nullopt;
    return name + "://" + encode_after_authority(std::string_view(rest).substr(slashes));
  }
  // Without a base, a relative reference cannot be parsed.
  if (base == nullptr) return std::nullopt;
  std::string rel = base_special ? backslashes_to_slashes(s) : s;
  // A scheme-relative reference takes the base's scheme.
  if (rel.rfind("//", 0) == 0) {
    return base->scheme + "://" + encode_after_authority(std::string_view(rel).substr(2));
  }
  // Any other reference gets only escaping and is left for libcurl to resolve against the base.
  return encode_path_query_fragment(rel);
}

// The host is lower-cased and written back before the URL is read, so href and host agree. The
// default port is left out of href.
std::optional<ParsedUrl> finish(CURLU* h) {
  CurlString host;
  if (curl_url_get(h, CURLUPART_HOST, &host.p, 0) == CURLUE_OK && host.p != nullptr) {
    std::string lower = ascii_lower(host.p);
    if (lower != host.p && curl_url_set(h, CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  CurlString url;
  CurlString scheme;
  CurlString final_host;
  if (curl_url_get(h, CURLUPART_URL, &url.p, CURLU_NO_DEFAULT_PORT) != CURLUE_OK ||
      curl_url_get(h, CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl out;
  out.href = url.p;
  out.scheme = ascii_lower(scheme.p);
  if (curl_url_get(h, CURLUPART_HOST, &final_host.p, 0) == CURLUE_OK && final_host.p != nullptr) {
    out.host = final_host.p;
  }
  return out;
}

std::string without_fragment(const std::string& href) {
  return href.substr(0, href.find('#'));
}

}  // namespace

// A fresh libcurl handle is used for each call; failing to allocate one counts as unparsable text.
std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto prepared = prepare(clean_input(text), nullptr);
  if (!prepared) return std::nullopt;
  UrlHandle h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, prepared->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return finish(h.get());
}

std::optional<ParsedUrl> resolve_reference(const ParsedUrl& base, std::string_view reference) {
  std::string ref = clean_input(reference);
  // libcurl would drop the base's last path segment and query here.
  if (ref.empty() || ref[0] == '#') {
    ParsedUrl out = base;
    out.href = without_fragment(base.href);
    if (!ref.empty()) {
      out.href.push_back('#');
      percent_encode_into(out.href, std::string_view(ref).substr(1), " \"<>`");
    }
    return out;
  }
  auto prepared = prepare(ref, &base);
  if (!prepared) return std::nullopt;
  UrlHandle h(curl_url());
  // The base is set first, so libcurl resolves the prepared reference against it.
  if (!h || curl_url_set(h.get(), CURLUPART_URL, base.href.c_str(), 0) != CURLUE_OK ||
      curl_url_set(h.get(), CURLUPART_URL, prepared->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return finish(h.get());
}

std::string resolve_url(std::string_view href, std::string_view page_url) {
  // Only these exact lower-case prefixes skip parsing, so such an href comes back without cleaning
  // or escaping.
  if (href.rfind("http://", 0) == 0 || href.rfind("https://", 0) == 0) return std::string(href);
  auto base = parse_url(page_url);
  if (!base) return std::string(href);
  auto resolved = resolve_reference(*base, href);
  return resolved ? resolved->href : std::string(href);
}

}  // namespace tandrell::og
