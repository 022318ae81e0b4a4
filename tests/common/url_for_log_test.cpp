// What the log keeps of an address: scheme, host and path, never a query, a
// fragment, or a user name and password.
#include <gtest/gtest.h>

#include "common/log.h"

namespace tandrell::testing {
namespace {

TEST(UrlForLogTest, KeepsSchemeHostAndPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://host/reset?token=SECRET#frag", "https://host/reset"},
      {"https://host/reset#SECRET", "https://host/reset"},
      {"https://user:SECRET@host:8443/p?q=1", "https://host:8443/p"},
      {"https://user:SE@CRET@host/p", "https://host/p"},
      {"http://[::1]:8080/a/b", "http://[::1]:8080/a/b"},
      {"//user:SECRET@host/p", "//host/p"},
      {"/next?code=SECRET", "/next"},
      {"?code=SECRET", ""},
      {"mailto:someone@example.org?body=SECRET", "mailto:someone@example.org"},
      {"https://host/a@b/c", "https://host/a@b/c"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_for_log(url), shown) << url;
}

TEST(UrlForLogTest, EveryAddressInALineIsShortenedAndTheRestKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"[OG] HTTP request failed for https://h/reset?token=SECRET#frag: Could not connect",
       "[OG] HTTP request failed for https://h/reset: Could not connect"},
      {"two: http://a/x?s=SECRET, tandrell://auth/callback?code=SECRET.",
       "two: http://a/x, tandrell://auth/callback."},
      {R"({"url":"https://h/p?t=SECRET","n":1})", R"({"url":"https://h/p","n":1})"},
      {"see <https://u:SECRET@h/p> and (https://h/q?t=SECRET)", "see <https://h/p> and (https://h/q)"},
      {"at f (app://localhost/assets/index.js:1:2)", "at f (app://localhost/assets/index.js:1:2)"},
      {"no address: a=b?c#d, 3://x?y", "no address: a=b?c#d, 3://x?y"},
      {"", ""},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(urls_for_log(line), shown) << line;
}

}  // namespace
}  // namespace tandrell::testing
