#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "util/json_order.hpp"

namespace {

using Json = nlohmann::ordered_json;

TEST(JsonOrder, SwapRemoveMovesTheLastMember) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"id":1,"a":2,"b":3,"c":4})", R"({"c":4,"a":2,"b":3})"},
      {R"({"a":2,"id":1,"b":3})", R"({"a":2,"b":3})"},
      {R"({"a":2,"id":1})", R"({"a":2})"},
      {R"({"id":1})", R"({})"},
      {R"({"a":2})", R"({"a":2})"},
  };
  for (const auto& c : cases) {
    Json j = Json::parse(c.in);
    auto removed = util::json_order::swap_remove(j, "id");
    EXPECT_EQ(j.dump(), c.out) << c.in;
    EXPECT_EQ(removed.has_value(), std::string(c.in).find("\"id\"") != std::string::npos) << c.in;
    if (removed) EXPECT_EQ(*removed, 1) << c.in;
  }
}

TEST(JsonOrder, NonObjectsAreLeftAlone) {
  Json list = Json::parse(R"(["id"])");
  EXPECT_FALSE(util::json_order::swap_remove(list, "id"));
  EXPECT_EQ(list.dump(), R"(["id"])");
}

}  // namespace
