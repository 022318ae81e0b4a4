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
      // The end is found walking backwards: bytes that begin no valid
      // sequence stay, whatever white space follows them.
      {"x\x80\u3000", "x\x80"},
      {"a\xe3\x80 ", "a\xe3\x80"},
      {"a\x80\x80\x80\x80 ", "a\x80\x80\x80\x80"},
      {"\u3000\u3000", ""},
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
  // Long ASCII runs are taken eight bytes at a time: sequences after them,
  // and a sequence cut short by the end, are still seen byte by byte.
  const std::string run(19, 'a');
  EXPECT_EQ(to_valid_utf8(run + "\xff" + run + "\u00e9\xc3"),
            run + "\uFFFD" + run + "\u00e9\uFFFD");
  EXPECT_EQ(to_valid_utf8("\xe2\x82"), "\uFFFD\uFFFD");
  EXPECT_EQ(utf8_length(run + "\u00e9" + run + "\xe2\x82"), 19u + 1 + 19 + 2);
  EXPECT_FALSE(is_valid_utf8(run + "\xc3"));
}

}  // namespace
}  // namespace tandrell
