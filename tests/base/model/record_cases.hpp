#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"

namespace model_test {

using Json = nlohmann::ordered_json;

// One read of a record. `error` is the message without its position ("" for
// success); the text read must give it with a " at line L column C" suffix,
// the read of the parsed value without. `value_error` overrides the message
// expected from the parsed value (null: same as `error`), and `text_only`
// skips the value read (a parsed object cannot hold one key twice).
struct Case {
  std::string in;
  std::string error;
  const char* value_error = nullptr;
  bool text_only = false;
};

inline std::string strip_position(const std::string& text) {
  auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

template <class T>
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = sjson::from_text<T>(c.in);
    if (c.error.empty()) {
      EXPECT_TRUE(t) << t.error().text();
    } else if (t) {
      ADD_FAILURE() << "read succeeded, expected: " << c.error;
    } else {
      EXPECT_EQ(strip_position(t.error().text()), c.error);
      EXPECT_TRUE(t.error().has_position()) << t.error().text();
    }
    if (c.text_only) continue;
    auto v = sjson::from_value<T>(Json::parse(c.in));
    const std::string expect_v = c.value_error ? c.value_error : c.error;
    if (expect_v.empty()) {
      ASSERT_TRUE(v) << v.error().text();
      if (t) EXPECT_TRUE(*t == *v) << "text and value reads differ";
    } else if (v) {
      ADD_FAILURE() << "value read succeeded, expected: " << expect_v;
    } else {
      EXPECT_EQ(v.error().text(), expect_v);
    }
  }
}

}  // namespace model_test
