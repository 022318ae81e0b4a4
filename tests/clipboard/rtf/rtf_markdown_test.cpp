#include "clipboard/rtf/rtf_markdown.h"

#include <gtest/gtest.h>

#include <string>

#include "clipboard/rtf/rtf_lexer.h"
#include "clipboard/rtf/rtf_parser.h"

namespace tandrell::testing {
namespace {

Result<std::string> md(std::string_view in) {
  return rtf_to_markdown(std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
}

std::string doc(std::string_view body) {
  // The header sets code page 1252, so \'xx bytes in a body decode by it unless a case sets
  // another; \pard starts the body with default paragraph settings.
  return std::string(
             "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
             "{\\colortbl;\\red255\\green0\\blue0;}\\pard ") +
         std::string(body) + "}";
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(RtfToMarkdown, RunsBecomeEmphasis) {
  // Markers wrap each run of text, blanks included, and close at a switch or line break, so bold
  // over only a line break leaves none. In "b0 and i0 switch off", a is bold italic (***a***), b
  // italic (*b*) and c plain, giving ***a****b*c; the blank after \b0 only ends the control word.
  const Case cases[] = {
      {"plain then bold", doc("Hello \\b World\\b0"), "Hello **World**"},
      {"trailing blank stays inside", doc("{\\b bold }after"), "**bold **after"},
      {"two lines of bold", doc("{\\b one\\\ntwo}"), "**one**\n**two**"},
      {"only a line break", doc("a{\\b \\\n}b"), "a\nb"},
      {"blanks only", doc("x{\\b   }y"), "x**  **y"},  // the first blank ends \b
      {"bold italic underline", doc("{\\b\\i\\ul all}"), "<u>***all***</u>"},
      {"italic", doc("plain {\\i it}"), "plain *it*"},
      {"underline alone", doc("{\\ul u}\\ulnone  n"), "<u>u</u> n"},
      {"b0 and i0 switch off", doc("\\b\\i a\\b0 b\\i0 c"), "***a****b*c"},
      {"plain resets", doc("\\b\\i a\\plain b"), "***a***b"},
      {"markup passes through", doc("*a* _b_ <c>"), "*a* _b_ <c>"},
      {"escaped braces and backslash", doc("\\{x\\} \\\\"), "{x} \\"},
      {"source line feeds add nothing", doc("a\nb\r\nc"), "abc"},
      {"par adds nothing", doc("first\\par second"), "firstsecond"},
      {"group restores formatting", doc("{\\b x}y"), "**x**y"},
      {"not trimmed", doc("\\\nx\\\n"), "\nx\n"},
      {"empty document", "{\\rtf1}", ""},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) {
    auto r = md(c.input);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(RtfToMarkdown, ParagraphChangesBreakTheLine) {
  // A break comes only where paragraph formatting differs from the paragraph before; \par alone
  // adds none. In "line spacing kinds" \sl0 matches the default (ab), \sl240 differs (break before
  // c), the same value keeps cd together, and \sl360 breaks before e.
  const Case cases[] = {
      {"same paragraph", doc("a {\\i b}"), "a *b*"},
      {"other alignment", doc("left\\par\\pard\\qc centred"), "left\ncentred"},
      {"other indent", doc("a\\par\\pard\\li720 b\\par\\pard\\li720 c"), "a\nbc"},
      {"pard back to defaults", doc("\\qr r\\par\\pard l"), "r\nl"},
      {"spacing", doc("a\\par\\sb120 b\\par\\sa60 c"), "a\nb\nc"},
      {"line spacing kinds", doc("a\\par\\sl0 b\\par\\sl240 c\\par\\sl240 d\\par\\sl360 e"),
       "ab\ncd\ne"},
      {"group ends restore paragraph", doc("{\\qc a}b"), "a\nb"},
  };
  for (const auto& c : cases) {
    auto r = md(c.input);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(RtfToMarkdown, CharactersAndDestinations) {
  const Case cases[] = {
      {"code page byte", doc("caf\\'e9"), "caf\xC3\xA9"},
      {"document code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}",
       "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"font charset", "{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset204 X;}}\\f1\\'cf}", "\xD0\x9F"},
      {"double-byte code page", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0}", "\xE3\x81\x82"},
      {"unicode with fallback", doc("\\u8364?x"), "\xE2\x82\xACx"},
      {"negative unicode", doc("\\u-3971?"), "\xEF\x81\xBD"},  // U+F07D
      {"uc0", doc("\\uc0\\u233 x"), "\xC3\xA9x"},
      {"uc2 skips a hex byte and a char", doc("\\uc2\\u233\\'3fzq"), "\xC3\xA9q"},
      {"surrogate pair", doc("\\u-10179?\\u-8704?"), "\xF0\x9F\x98\x80"},
      {"lone surrogate", doc("\\u-10179?x"), "\xEF\xBF\xBDx"},
      {"skipped destinations", doc("{\\*\\generator Me;}{\\info{\\title T}}a{\\pict 89504e47}b"),
       "ab"},
      {"field result kept", doc("{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}"), "link"},
      {"specials", doc("\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~"),
       "\u2014\u2013\u2022\u2018\u2019\u201C\u201D\u00A0"},
      {"tab and line", doc("a\\tab b\\line c"), "a\tb\nc"},
      {"binary data skipped", doc("a{\\*\\blip\\bin3 {}x}b"), "ab"},
      {"invalid utf-8 replaced",
       doc("a\xFF"
           "b"),
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    auto r = md(c.input);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(RtfToMarkdown, MalformedInputIsAnErrorOfItsStage) {
  // The 40-letter word and 11-digit number exceed the lexer's limits, \bin99 asks for more bytes
  // than remain, and 300 nested groups exceed the parser's depth bound.
  const Case cases[] = {
      {"backslash at end", "{\\rtf1 a\\", "RTF lexer error: "},
      {"bad hex", "{\\rtf1 \\'zz}", "RTF lexer error: "},
      {"short hex", "{\\rtf1 \\'a", "RTF lexer error: "},
      {"long word", "{\\rtf1 \\" + std::string(40, 'a') + "}", "RTF lexer error: "},
      {"long number", "{\\rtf1 \\b12345678901}", "RTF lexer error: "},
      {"bin past end", "{\\rtf1 \\bin99 ab}", "RTF lexer error: "},
      {"unmatched close", "{\\rtf1 a}}", "RTF parser error: "},
      {"unclosed", "{\\rtf1 a", "RTF parser error: "},
      {"too deep", std::string(300, '{') + std::string(300, '}'), "RTF parser error: "},
  };
  for (const auto& c : cases) {
    auto r = md(c.input);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().rfind(c.expected, 0), 0u) << c.name << ": " << r.error();
  }
}

TEST(RtfToMarkdown, GroupDepthBoundHoldsAtItsExactEdge) {
  auto nested = [](int depth) {
    // Needs no \rtf1 header: kMaxGroupDepth braces still convert to the bare text, and one more is
    // a parser error.
    return md(std::string(depth, '{') + "x" + std::string(depth, '}'));
  };
  auto deepest = nested(rtf::kMaxGroupDepth);
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  EXPECT_EQ(*deepest, "x");
  auto one_more = nested(rtf::kMaxGroupDepth + 1);
  ASSERT_FALSE(one_more.ok());
  EXPECT_EQ(one_more.error().rfind("RTF parser error: ", 0), 0u) << one_more.error();
}

// Converting costs many times its input; past the bound nothing is tried.
TEST(RtfToMarkdown, RichTextAboveTheBoundIsRefusedBeforeAnyWork) {
  // The unit is 16 bytes of whole groups and text, so any repetition of it lexes cleanly.
  const std::string unit = "{\\b bold} plain ";
  std::string body;
  while (body.size() < kMaxRichTextInputBytes) body += unit;
  // Whole units only: a cut control word would be a lexer error of its own.
  const std::string fits =
      body.substr(0, (kMaxRichTextInputBytes - 1000) / unit.size() * unit.size());
  const std::string rtf = doc(body);
  // Starts with "<", so it goes the HTML way; getting the same lexer-error message shows the bound
  // is checked there too.
  const std::string html = "<p>" + std::string(kMaxRichTextInputBytes, 'x') + "</p>";
  for (const std::string* input : {&rtf, &html}) {
    auto r = md(*input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "RTF lexer error: rich text of " + std::to_string(input->size()) +
                             " bytes exceeds the limit of " +
                             std::to_string(kMaxRichTextInputBytes) + " bytes");
  }
  // fits leaves 1000 bytes for the header doc adds, rounded down to whole units, so the wrapped
  // document stays under the bound and converts.
  EXPECT_TRUE(md(doc(fits)).ok());
}

TEST(RtfToMarkdown, HtmlRoad) {
  // Style elements go whatever their case or attributes, and so does any tag beginning with <style
  // up to the next </style>; an unclosed one stays. Scripts and comments are kept, invalid UTF-8
  // is replaced, and trailing blanks, a no-break space included, are trimmed.
  const Case cases[] = {
      {"two style blocks", "<html><style>a{}</style><b>x</b><STYLE type=\"t\">b{}</Style> y</html>",
       "<html><b>x</b> y</html>"},
      {"only a style block", "<style>p{color:red}</style>", ""},
      {"unclosed style stays", "<p>a</p><style>p{}", "<p>a</p><style>p{}"},
      {"any tag starting with style", "<styles>x</style>kept", "kept"},
      {"not html but starts with <", "<<not html>>  \n", "<<not html>>"},
      {"scripts and comments stay", "<script>s</script><!-- c -->", "<script>s</script><!-- c -->"},
      {"invalid utf-8", "<b>\xFF</b>", "<b>\xEF\xBF\xBD</b>"},
      {"trimmed", "<i>x</i>\u00A0 \n", "<i>x</i>"},
  };
  for (const auto& c : cases) {
    auto r = md(c.input);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(*r, c.expected) << c.name;
  }
  // A blank before "<" takes the RTF road.
  auto r = md(" <b>x</b>");
  ASSERT_TRUE(r.ok());
  // The RTF road without a header passes the text through with its leading blank kept.
  EXPECT_EQ(*r, " <b>x</b>");
}

}  // namespace
}  // namespace tandrell::testing
