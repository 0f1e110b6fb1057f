#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"

namespace {

using Json = nlohmann::ordered_json;

struct Point {
  std::string label;
  float x = 0;
  double t = 0;
  std::optional<std::int64_t> at;
  std::vector<std::uint32_t> tags;
  std::map<std::string, bool> flags;
  Json extra;
  static const sjson::RecordDef<Point>& json_record() {
    static const sjson::RecordDef<Point> def{"Point", {
        sjson::field("label", &Point::label),
        sjson::field("x", &Point::x),
        sjson::field("t", &Point::t),
        sjson::field("at", &Point::at, {.skip_if_none = true}),
        sjson::field("tags", &Point::tags),
        sjson::field("flags", &Point::flags, {.skip_if_empty = true}),
        sjson::field("extra", &Point::extra),
    }};
    return def;
  }
};

TEST(SjsonWriter, FloatsTakeTheShortestForm) {
  struct Case {
    double v;
    const char* text;
  } f64s[] = {
      {0.1, "0.1"}, {1.0, "1.0"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {1e300, "1e300"}, {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"}, {0.0001, "0.0001"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"}, {18446744073709551616.0, "1.8446744073709552e19"}, {100.5, "100.5"},
  };
  for (const auto& c : f64s) {
    EXPECT_EQ(sjson::format_f64(c.v), c.text);
    auto back = sjson::from_text<double>(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.v);
  }
  EXPECT_EQ(sjson::format_f32(0.1f), "0.1");
  EXPECT_EQ(sjson::format_f32(16777216.0f), "16777216.0");
  EXPECT_EQ(sjson::format_f32(1e13f), "1e13");
  EXPECT_EQ(sjson::format_f32(3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(sjson::to_text(0.1f), "0.1");
  EXPECT_EQ(sjson::to_text(std::numeric_limits<double>::infinity()), "null");
}

TEST(SjsonWriter, CompactAndPrettyKeepDeclarationOrder) {
  Point p{"a\"b\n\x01", 0.1f, 2.5, std::nullopt, {1, 2}, {}, Json::parse(R"({"z":[],"a":{}})")};
  EXPECT_EQ(sjson::to_text(p), R"({"label":"a\"b\n\u0001","x":0.1,"t":2.5,"tags":[1,2],"extra":{"z":[],"a":{}}})");
  p.at = -3;
  p.flags = {{"b", true}, {"a", false}};
  p.tags.clear();
  EXPECT_EQ(sjson::to_text(p, sjson::Style::Pretty),
            "{\n"
            "  \"label\": \"a\\\"b\\n\\u0001\",\n"
            "  \"x\": 0.1,\n"
            "  \"t\": 2.5,\n"
            "  \"at\": -3,\n"
            "  \"tags\": [],\n"
            "  \"flags\": {\n"
            "    \"a\": false,\n"
            "    \"b\": true\n"
            "  },\n"
            "  \"extra\": {\n"
            "    \"z\": [],\n"
            "    \"a\": {}\n"
            "  }\n"
            "}");
}

TEST(SjsonWriter, ValueFormReadsBackEqual) {
  Point p{"x", 0.1f, 1e-7, 5, {7}, {{"k", true}}, Json(nullptr)};
  Json v = sjson::to_value(p);
  EXPECT_EQ(sjson::dump(v), R"({"label":"x","x":0.1,"t":1e-7,"at":5,"tags":[7],"flags":{"k":true},"extra":null})");
  auto back = sjson::from_value<Point>(v);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->x, 0.1f);
  EXPECT_EQ(back->t, 1e-7);
  EXPECT_EQ(back->at, 5);
  auto back_text = sjson::from_text<Point>(sjson::to_text(p, sjson::Style::Pretty));
  ASSERT_TRUE(back_text);
  EXPECT_EQ(back_text->flags, p.flags);
}

}  // namespace
