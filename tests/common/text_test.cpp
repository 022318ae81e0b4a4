#include <gtest/gtest.h>

#include "common/text.h"

namespace tandrell {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x \n", "x"},
      {"\u00a0\u3000x\u2028\u200a", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is no white space
      {"   ", ""},
      {"", ""},
      {"\xff  ", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.want) << c.in;
}

TEST(Text, CountsAndRepairsUtf8) {
  EXPECT_EQ(utf8_length("h\u00e9llo \U0001F600"), 7u);
  EXPECT_TRUE(is_valid_utf8("h\u00e9llo"));
  EXPECT_FALSE(is_valid_utf8("a\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong form
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\uFFFDz");
}

}  // namespace
}  // namespace tandrell
