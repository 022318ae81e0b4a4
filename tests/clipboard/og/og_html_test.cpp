/*
 * Checks the HTML metadata helpers on parsed HtmlDocuments. find_og_image and find_favicon pick
 * one URL by fixed priority rules and resolve it against a page URL that has a port, a path, a
 * query and a fragment. meta_content takes a narrow tag[attr="value"] selector. Other tests show
 * that only the first kMaxParsedPageBytes of a page are parsed and that deep nesting is handled.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "clipboard/og/html_meta.h"
#include "og_test_site.h"

namespace tandrell::og {
namespace {

using tandrell::testing::StderrLines;

const char* kPage = "http://example.com:8080/a/b?q#f";

std::optional<std::string> og_image_of(const std::string& html) {
  HtmlDocument doc(html);
  return find_og_image(doc, kPage);
}

std::optional<std::string> favicon_of(const std::string& html) {
  HtmlDocument doc(html);
  return find_favicon(doc, kPage);
}

// og:image comes first and twitter:image second, whether twitter:image is set by name or by
// property. Each find writes one line naming the tag it used.
TEST(FindOgImage, FirstMatchOnlyThenTwitter) {
  StderrLines err;
  // The first og:image is empty: a later one is never looked at.
  EXPECT_EQ(og_image_of(R"(<meta property="og:image"><meta property="og:image" content="/late.png">
                           <meta name="twitter:image" content="/tw.png">)"),
            "http://example.com:8080/tw.png");
  EXPECT_EQ(og_image_of(R"(<meta property="og:image" content="">
                           <meta property="twitter:image" content="https://cdn.example.com/t.png">)"),
            "https://cdn.example.com/t.png");
  EXPECT_EQ(og_image_of(R"(<head><meta property="og:image" content="/og.png">
                           <meta name="twitter:image" content="/tw.png"></head>)"),
            "http://example.com:8080/og.png");
  // Neither og:image:url nor og:image given by name counts, so there is no result and no line.
  EXPECT_EQ(og_image_of(R"(<meta property="og:image:url" content="/x.png">
                           <meta name="og:image" content="/y.png">)"),
            std::nullopt);
  EXPECT_EQ(err.take(),
            (std::vector<std::string>{"[OG] Found twitter:image", "[OG] Found twitter:image",
                                      "[OG] Found og:image"}));
}

// Tag and attribute names match in any case, but attribute values must match whole and in exact
// case. Content comes back with its spaces, and entities in it are decoded.
TEST(MetaContent, UnchangedAndWholeValueMatch) {
  HtmlDocument doc(R"(<meta property="og:image " content="/no.png">
                      <meta property="og:image" content=" /sp ace.png ">
                      <META PROPERTY="twitter:image" CONTENT="/upper.png">
                      <meta name="x" content="caf&eacute; &#xFFFF0; )"
                   "\xff\">");
  EXPECT_EQ(meta_content(doc, R"(meta[property="og:image"])"), " /sp ace.png ");
  EXPECT_EQ(meta_content(doc, R"(meta[property="twitter:image"])"), "/upper.png");
  EXPECT_EQ(meta_content(doc, R"(meta[property="OG:IMAGE"])"), std::nullopt);
  EXPECT_EQ(meta_content(doc, "meta[name='x']"), "caf\xC3\xA9 \xF3\xBF\xBF\xB0 \xEF\xBF\xBD");
  // Anything other than one complete tag[attr=value] selector gives no result.
  for (const char* bad : {"meta[", "meta", "[name=x]", "meta[name=\"x\"] extra", ""}) {
    EXPECT_EQ(meta_content(doc, bad), std::nullopt) << bad;
  }
}

// Meta tags inside noscript and template are skipped, so the plain one wins.
TEST(MetaContent, SkipsTemplateAndNoscriptContents) {
  EXPECT_EQ(og_image_of(R"(<head><noscript><meta property="og:image" content="/ns.png"></noscript>
      <template><meta property="og:image" content="/tpl.png"></template>
      <meta property="og:image" content="/real.png"></head>)"),
            "http://example.com:8080/real.png");
}

TEST(FindFavicon, ChoosesBySizes) {
  struct Case {
    const char* html;
    std::optional<std::string> expected;
  };
  // Order of cases: icons without a plain size, with sizes "any", rel "shortcut icon" or 16x16
  // give nothing. Of equal sizes the first wins, and of different sizes the larger wins. Uppercase
  // X, a minus sign, a list, an overflowing number and an empty href are rejected, while "+40x40"
  // is accepted. apple-touch-icon beats apple-touch-icon-precomposed, which beats any icon, and a
  // protocol-relative href takes the page's http scheme.
  const Case cases[] = {
      {R"(<link rel="icon" sizes="16x16" href="/16.png"><link rel="icon" sizes="any" href="/any.svg">
          <link rel="icon" href="/none.png"><link rel="shortcut icon" sizes="64x64" href="/s.png">)",
       std::nullopt},
      {R"(<link rel="icon" sizes="32x32" href="/first.png"><link rel="icon" sizes="32x32" href="/second.png">)",
       "http://example.com:8080/first.png"},
      {R"(<link rel="icon" sizes="32x32" href="/32.png"><link rel="icon" sizes="64x64" href="/64.png">)",
       "http://example.com:8080/64.png"},
      {R"(<link rel="icon" sizes="96X96" href="/upper.png"><link rel="icon" sizes="-48x48" href="/neg.png">
          <link rel="icon" sizes="16x16 64x64" href="/list.png"><link rel="icon" sizes="+40x40" href="/plus.png">
          <link rel="icon" sizes="99999999999x1" href="/huge.png"><link rel="icon" sizes="64x64" href="">)",
       "http://example.com:8080/plus.png"},
      // The first apple-touch element has no href: a second one is not looked at.
      {R"(<link rel="apple-touch-icon" href=""><link rel="apple-touch-icon" href="/late.png">
          <link rel="icon" sizes="48x64" href="icons/48.png">)",
       "http://example.com:8080/a/icons/48.png"},
      {R"(<link rel="icon" sizes="192x192" href="/192.png">
          <link rel="apple-touch-icon-precomposed" href="//cdn.example.com/pre.png">)",
       "http://cdn.example.com/pre.png"},
      {R"(<link rel="apple-touch-icon-precomposed" href="/pre.png"><link rel="apple-touch-icon" href="/touch.png">)",
       "http://example.com:8080/touch.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(favicon_of(c.html), c.expected) << c.html;
}

// sizes "48x64" is reported as 48x48 and apple-touch gets its own line. An icon without sizes is
// not chosen and writes nothing.
TEST(FindFavicon, Lines) {
  StderrLines err;
  favicon_of(R"(<link rel="icon" sizes="48x64" href="/48.png">)");
  favicon_of(R"(<link rel="apple-touch-icon" href="/t.png">)");
  favicon_of(R"(<link rel="icon" href="/none.png">)");
  EXPECT_EQ(err.take(),
            (std::vector<std::string>{"[OG] Found favicon 48x48", "[OG] Found apple-touch-icon"}));
}

TEST(HtmlDocument, ParsesOnlyTheStartOfHugeOrDeepPages) {
  // The filler alone is as long as the parse limit: a tag before it is found, and a tag after it
  // is cut off.
  std::string filler(kMaxParsedPageBytes, ' ');
  EXPECT_EQ(og_image_of(R"(<meta property="og:image" content="/early.png">)" + filler),
            "http://example.com:8080/early.png");
  EXPECT_EQ(
      og_image_of("<html><head>" + filler + R"(<meta property="og:image" content="/late.png">)"),
      std::nullopt);

  // Deep nesting: bounded by the cut, and walked without recursion.
  std::string deep = R"(<meta property="og:image" content="/deep.png">)";
  while (deep.size() < 2 * kMaxParsedPageBytes) deep += "<div>";
  EXPECT_EQ(og_image_of(deep), "http://example.com:8080/deep.png");
}

}  // namespace
}  // namespace tandrell::og
