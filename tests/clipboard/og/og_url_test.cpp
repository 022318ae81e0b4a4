/*
 * Table tests for the link-preview URL and network helpers: resolve_url against a page address,
 * parse_url's normalising and refusals, well-known icon paths resolved from a link,
 * is_public_address over IPv4 and IPv6 socket addresses, status_text, and preview_size. Each loop
 * streams the failing input alongside its expectation.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "clipboard/og/address_guard.h"
#include "clipboard/og/og_fetcher.h"
#include "clipboard/og/preview_http.h"
#include "clipboard/og/url_resolve.h"

namespace tandrell::og {
namespace {

struct ResolveCase {
  const char* href;
  const char* page;
  const char* expected;
};

TEST(ResolveUrl, FollowsBrowserRules) {
  // The base has parameters, a query and a fragment, so each relative form shows what it keeps:
  // "#s" keeps the query, "?y" replaces it, "g" drops both.
  const char* base = "http://a/b/c/d;p?q#f";
  // Inner tabs and newlines are removed, outer blanks trimmed, backslashes read as slashes, and
  // blanks and non-ASCII bytes percent-encoded. "http:g" sharing the base's scheme counts as
  // relative, while "https:g" names a new host.
  const ResolveCase cases[] = {
      {"#s", base, "http://a/b/c/d;p?q#s"},
      {"", base, "http://a/b/c/d;p?q"},
      {"?y", base, "http://a/b/c/d;p?y"},
      {"g", base, "http://a/b/c/g"},
      {"../g", base, "http://a/b/g"},
      {"/g", base, "http://a/g"},
      {"//g", base, "http://g/"},
      {"  /g \n", base, "http://a/g"},
      {"g\th", base, "http://a/b/c/gh"},
      {"\\g\\h", base, "http://a/g/h"},
      {"g\\h", base, "http://a/b/c/g/h"},
      {"\\\\host\\x", base, "http://host/x"},
      {"/x y?a b#c d", base, "http://a/x%20y?a%20b#c%20d"},
      {"/caf\xC3\xA9", base, "http://a/caf%C3%A9"},
      {"http:g", base, "http://a/b/c/g"},
      {"https:g", base, "https://g/"},
      {"HTTP://EXAMPLE.com/X", base, "http://example.com/X"},
      {"HTTPS://Ex.COM:443/p", base, "https://ex.com/p"},
      {"/og.png", "http://example.com:8080/a/b?c#d", "http://example.com:8080/og.png"},
      {"//cdn.example.com/i.png", "https://example.com/p", "https://cdn.example.com/i.png"},
      {"/icon.png", "  https://Example.COM/page  ", "https://example.com/icon.png"},
      // Taken as written.
      {"http://x y/", "https://example.com/", "http://x y/"},
      {"https://EXAMPLE.com", "https://example.com/", "https://EXAMPLE.com"},
      // Resolution fails: the href comes back.
      {"/x", "not a url", "/x"},
      {"/x", "", "/x"},
      {"data:x", base, "data:x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_url(c.href, c.page), c.expected) << c.href << " against " << c.page;
  }
}

TEST(ParseUrl, AbsoluteOnly) {
  auto parsed = parse_url("  https://Example.COM/path  ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href, "https://example.com/path");
  EXPECT_EQ(parsed->host, "example.com");
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parse_url("http://[::1]:8080/x")->host, "[::1]");
  // Port 80 is dropped and an empty path becomes "/".
  EXPECT_EQ(parse_url("http://example.com:80")->href, "http://example.com/");
  // Refused: no scheme, an empty host, and port 99999, beyond the 16-bit port range.
  for (const char* bad : {"example.com", "not a url", "", "http://", "http://x:99999/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(WellKnownPaths, DropPathQueryAndFragment) {
  auto link = parse_url("http://example.com:8080/deep/path?q=1#frag");
  ASSERT_TRUE(link);
  // Only scheme, host and port of the link survive, as both expected hrefs show.
  EXPECT_EQ(resolve_reference(*link, WELL_KNOWN_ICON_PATHS[0])->href,
            "http://example.com:8080/apple-touch-icon.png");
  EXPECT_EQ(resolve_reference(*link, WELL_KNOWN_ICON_PATHS[1])->href,
            "http://example.com:8080/favicon.ico");
}

bool classify(const char* text) {
  // Zeroed, so the port and every byte the address does not fill are zero.
  sockaddr_storage storage{};
  if (std::strchr(text, ':') != nullptr) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &in->sin_addr), 1) << text;
  }
  return is_public_address(reinterpret_cast<const sockaddr*>(&storage));
}

TEST(AddressGuard, ClassifiesAddresses) {
  for (const char* pub :
       {"8.8.8.8", "1.1.1.1", "172.15.255.255", "172.32.0.0", "100.128.0.0", "169.253.255.255",
        "2606:4700::1111", "::ffff:8.8.8.8", "2002:0808:0808::1"}) {
    EXPECT_TRUE(classify(pub)) << pub;
  }
  // Local entries include IPv4 and IPv6 loopback, private, link-local, unspecified and multicast
  // addresses, plus local IPv4 addresses wrapped in mapped, NAT64, 6to4 and compatible IPv6 forms.
  for (const char* local :
       {"127.0.0.1",       "127.255.0.9",     "10.1.2.3",          "172.16.0.1", "172.31.255.255",
        "192.168.1.1",     "169.254.169.254", "100.64.0.1",        "0.0.0.0",    "224.0.0.1",
        "239.255.255.250", "255.255.255.255", "198.18.0.1",        "::1",        "::",
        "fe80::1",         "fc00::1",         "fd12:3456::1",      "ff02::1",    "::ffff:127.0.0.1",
        "::ffff:10.0.0.1", "64:ff9b::a00:1",  "2002:c0a8:0101::1", "::127.0.0.1"}) {
    EXPECT_FALSE(classify(local)) << local;
  }
  sockaddr unix_like{};
  unix_like.sa_family = AF_UNIX;
  EXPECT_FALSE(is_public_address(&unix_like));
}

TEST(StatusText, ReasonPhrases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(PreviewSize, ScalesToTheWidthCap) {
  struct Case {
    uint32_t w, h;
    PictureSize expected;
  };
  // The width never passes 400 and the height is not capped, as 1000x100000 shows. In 1000x333 the
  // height is 333*400/1000 = 133.2, floored to 133, and the expected width 399 matches
  // 133*1000/333 = 399.4 floored; 3000x2000 gives 266 and 399 the same way.
  const Case cases[] = {{1200, 630, {400, 210}},     {800, 600, {400, 300}},
                        {1000, 333, {399, 133}},     {3000, 2000, {399, 266}},
                        {4000, 1, {1, 1}},           {401, 401, {400, 400}},
                        {1000, 100000, {400, 40000}}};
  for (const auto& c : cases) {
    EXPECT_EQ(preview_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace tandrell::og
