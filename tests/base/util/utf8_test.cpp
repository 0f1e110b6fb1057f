#include "util/utf8.hpp"

#include <gtest/gtest.h>

using namespace util::utf8;

TEST(Utf8, LossyReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << c.in;
    EXPECT_EQ(valid(c.in), c.in == c.out);
  }
}

TEST(Utf8, TrimUnicodeSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic and no-break space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Utf8, CutStaysOnBoundary) {
  std::string s = "ab\xE2\x82\xAC" "c";  // a b € c
  EXPECT_EQ(cut(s, 3), "ab");
  EXPECT_EQ(cut(s, 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(cut(s, 100), s);
  EXPECT_EQ(char_count(s), 4u);
}

TEST(Utf8, AlnumCoversEveryScriptAndNumerals) {
  for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u00C9', U'\u0416', U'\u4E2D', U'\u0663'})
    EXPECT_TRUE(util::utf8::is_alnum(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'_', U' ', U'-', U'.', U'\u00A0', U'\u2014', U'\u2192', U'\U0001F600'})
    EXPECT_FALSE(util::utf8::is_alnum(c)) << static_cast<unsigned>(c);
}
