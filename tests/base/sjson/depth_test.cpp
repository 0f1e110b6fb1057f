#include "sjson/depth.hpp"

#include <gtest/gtest.h>

#include <string>

// The depth check counts brackets outside strings only.
TEST(JsonDepth, CountsNestingOutsideStrings) {
  const auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {nest(sjson::kMaxDepth - 1), true},
      {nest(sjson::kMaxDepth), false},
      {"{\"a\":" + nest(sjson::kMaxDepth - 2) + "}", true},
      {"{\"a\":" + nest(sjson::kMaxDepth - 1) + "}", false},
      {"\"" + std::string(1000, '[') + "\"", true},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
      {std::string(1000, ']') + nest(3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(sjson::depth_within(c.text), c.within) << c.text.substr(0, 40);
}
