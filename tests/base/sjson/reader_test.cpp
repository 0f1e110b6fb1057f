#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"
#include "sjson/traced.hpp"

namespace {

using Json = nlohmann::ordered_json;

enum class Color { Red, Green, Blue };

struct Inner {
  std::string name;
  std::uint32_t n = 0;
  static const sjson::RecordDef<Inner>& json_record() {
    static const sjson::RecordDef<Inner> def{"Inner", {
        sjson::required("name", &Inner::name),
        sjson::field("n", &Inner::n),
    }};
    return def;
  }
  bool operator==(const Inner&) const = default;
};

struct Rec {
  std::string id;
  std::string name;
  std::optional<std::string> lead;
  bool flag = false;
  std::uint64_t count = 0;
  std::int64_t at = 0;
  std::optional<float> gx;
  double ts = 0;
  std::vector<std::string> links;
  std::map<std::string, std::string> env;
  std::vector<Inner> items;
  Json any;
  Color color = Color::Red;
  std::uint8_t small = 0;
  std::int32_t mid = 0;
  static const sjson::RecordDef<Rec>& json_record() {
    static const sjson::RecordDef<Rec> def{"Rec", {
        sjson::required("id", &Rec::id),
        sjson::required("name", &Rec::name, {.alt = "title"}),
        sjson::field("lead", &Rec::lead),
        sjson::field("flag", &Rec::flag, {.alt = "is_flag"}),
        sjson::field("count", &Rec::count),
        sjson::field("at", &Rec::at),
        sjson::field("gx", &Rec::gx),
        sjson::field("ts", &Rec::ts),
        sjson::field("links", &Rec::links),
        sjson::field("env", &Rec::env),
        sjson::field("items", &Rec::items),
        sjson::field("any", &Rec::any),
        sjson::field("color", &Rec::color),
        sjson::field("small", &Rec::small),
        sjson::field("mid", &Rec::mid),
    }};
    return def;
  }
};

}  // namespace

template <>
struct sjson::EnumNames<Color> {
  static constexpr std::array<std::string_view, 3> names{"red", "green", "blue"};
};

namespace {

// Reads from text; the error text, or "" on success.
std::string text_error(std::string_view text) {
  auto r = sjson::from_text<Rec>(text);
  return r ? "" : r.error().text();
}

// Reads the same input as a parsed value; "" on success.
std::string value_error(std::string_view text) {
  auto v = Json::parse(text);
  auto r = sjson::from_value<Rec>(v);
  return r ? "" : r.error().text();
}

TEST(SjsonReader, ErrorTextsFromTextAndValue) {
  struct Case {
    const char* in;
    const char* text;   // with position
    const char* value;  // from a parsed value; nullptr when the same message without position
  } cases[] = {
      {R"({})", "missing field `id` at line 1 column 2", nullptr},
      {R"({"id":"a"})", "missing field `name` at line 1 column 10", nullptr},
      {R"({"name":"a"})", "missing field `id` at line 1 column 12", nullptr},
      {R"({"id":5,"name":"x"})", "invalid type: integer `5`, expected a string at line 1 column 7", nullptr},
      {R"({"id":"5","name":"x","count":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 32", nullptr},
      {R"({"id":"a","name":"b","flag":null})", "invalid type: null, expected a boolean at line 1 column 32", nullptr},
      {R"({"id":"a","name":"b","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 29", nullptr},
      {R"({"id":"a","name":"b","count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 31", nullptr},
      {R"({"id":"a","name":"b","count":3.0})", "invalid type: floating point `3.0`, expected u64 at line 1 column 32", nullptr},
      {R"({"id":"a","name":"b","count":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 49", nullptr},
      {R"({"id":"a","name":"b","small":256})", "invalid value: integer `256`, expected u8 at line 1 column 32", nullptr},
      {R"({"id":"a","name":"b","mid":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 37", nullptr},
      {R"({"id":"a","name":"b","mid":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 38", nullptr},
      {R"({"id":"a","name":"b","at":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 45", nullptr},
      {R"({"id":"a","name":"b","ts":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 29", nullptr},
      {R"({"id":"a","name":"b","gx":true})", "invalid type: boolean `true`, expected f32 at line 1 column 30", nullptr},
      {R"({"id":"a","name":"b","links":{}})", "invalid type: map, expected a sequence at line 1 column 29", nullptr},
      {R"({"id":"a","name":"b","links":[1]})", "invalid type: integer `1`, expected a string at line 1 column 31", nullptr},
      {R"({"id":"a","name":"b","env":[]})", "invalid type: sequence, expected a map at line 1 column 27", nullptr},
      {R"({"id":"a","name":"b","env":{"k":null}})", "invalid type: null, expected a string at line 1 column 36", nullptr},
      {R"({"id":"a","name":"b","items":["x"]})", "invalid type: string \"x\", expected struct Inner at line 1 column 33", nullptr},
      {R"({"id":"a","name":"b","items":[{}]})", "missing field `name` at line 1 column 32", nullptr},
      {R"({"id":"a","name":"b","items":[[]]})", "invalid length 0, expected struct Inner with 2 elements at line 1 column 32", nullptr},
      {R"({"id":"a","name":"b","items":[["x",1,2]]})", "trailing characters at line 1 column 38",
       "invalid length 3, expected fewer elements in array"},
      {R"({"id":"a","name":"b","color":"pink"})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 35", nullptr},
      {R"({"id":"a","name":"b","color":1})", "expected value at line 1 column 30",
       "invalid type: integer `1`, expected string or map"},
      {R"("x")", "invalid type: string \"x\", expected struct Rec at line 1 column 3", nullptr},
      {R"(null)", "invalid type: null, expected struct Rec at line 1 column 4", nullptr},
      {R"(["a"])", "invalid length 1, expected struct Rec with 15 elements at line 1 column 5", nullptr},
      {R"({"id":"a","title":"b","name":"c"})", "duplicate field `name` at line 1 column 28", nullptr},
      {R"({"id":"a","name":"b","flag":true,"is_flag":false})", "duplicate field `flag` at line 1 column 42", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.in), c.text) << c.in;
    std::string expect_value = c.value ? c.value : std::string(c.text).substr(0, std::string(c.text).find(" at line "));
    // A parsed object cannot hold a key twice, so duplicates of one key only arise from text.
    if (std::string(c.text).rfind("duplicate", 0) == 0 && std::string(c.in).find("\"title\"") == std::string::npos &&
        std::string(c.in).find("is_flag") == std::string::npos)
      continue;
    EXPECT_EQ(value_error(c.in), expect_value) << c.in;
  }
}

TEST(SjsonReader, DuplicateKeyOnlyFromText) {
  EXPECT_EQ(text_error(R"({"id":"a","id":"b","name":"x"})"), "duplicate field `id` at line 1 column 14");
  // White space after the repeated key is consumed before the error is placed.
  EXPECT_EQ(text_error("{\"id\":\"a\",\n  \"id\"  : 1}"), "duplicate field `id` at line 2 column 8");
  // The repeated key is reported before its value is looked at.
  EXPECT_EQ(text_error(R"({"id":"a","id":5})"), "duplicate field `id` at line 1 column 14");
  // A parsed value keeps the last value of a repeated key.
  auto v = Json::parse(R"({"id":"a","id":"b","name":"x"})");
  auto r = sjson::from_value<Rec>(v);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "b");
}

TEST(SjsonReader, SyntaxErrors) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"id\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"id\" 1", "expected `:` at line 1 column 7"},
      {"{\"id\":", "EOF while parsing a value at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"id\":\"a\" \"name\":\"b\"}", "expected `,` or `}` at line 1 column 11"},
      {"{\"id\":\"a\",}", "trailing comma at line 1 column 11"},
      {"{\"id\":\"a\",\"name\":\"b\"} x", "trailing characters at line 1 column 23"},
      {"{\"id\":\"a\",\"name\":\"b\"}\n\n", ""},
      {"{\"id\":\"a\",\"name\":\"b\",\"links\":[\"x\",]}", "trailing comma at line 1 column 35"},
      {"{\"id\":\"a\",\"name\":\"b\",\"links\":[\"x\" \"y\"]}", "expected `,` or `]` at line 1 column 35"},
      {"{\"id\":\"a\",\"name\":\"b\",\"links\":[\"x\"", "EOF while parsing a list at line 1 column 33"},
      {"{\"id\":\"a\",\"name\":\"b\",\"count\":01}", "invalid number at line 1 column 31"},
      {"{\"id\":\"a\",\"name\":\"b\",\"ts\":1.}", "invalid number at line 1 column 29"},
      {"{\"id\":\"a\",\"name\":\"b\",\"ts\":1e999}", "number out of range at line 1 column 31"},
      {"{\"id\":\"a\",\"name\":\"b\",\"flag\":tru}", "expected ident at line 1 column 32"},
      {"{\"id\":\"a\\x\",\"name\":\"b\"}", "invalid escape at line 1 column 10"},
      {"{\"id\":\"a\nb\",\"name\":\"b\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"id\":\"\\ud800x\",\"name\":\"b\"}", "unexpected end of hex escape at line 1 column 14"},
      {"{\"id\":\"a\",\"name\":\"b\",\"other\":[1,]}", "expected value at line 1 column 33"},
      {"{\"id\":\"a\",\"name\":\"b\",\"other\":{\"x\" 1}}", "expected `:` at line 1 column 35"},
      {"{\"id\":\"a\",\"name\":\"b\",\"other\":[1 2]}", "expected `,` or `]` at line 1 column 33"},
      {"{\"id\":\"a\",\n\"name\":\"b\",\n\"other\":x}", "expected value at line 3 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.in), c.err) << c.in;
}

TEST(SjsonReader, RecursionLimit) {
  std::string deep = "{\"id\":\"a\",\"name\":\"b\",\"any\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(text_error(deep), "recursion limit exceeded at line 1 column 154");
  std::string ok = "{\"id\":\"a\",\"name\":\"b\",\"any\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(text_error(ok), "");
  // Unknown keys are skipped without a depth limit.
  std::string skipped = "{\"id\":\"a\",\"name\":\"b\",\"zz\":" + std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_EQ(text_error(skipped), "");
}

TEST(SjsonReader, MainReadAndDefaults) {
  const char* in = R"({"zz":{"a":[1,{"b":null}]},"id":"i","title":"n","lead":null,"is_flag":true,"count":18446744073709551615,
    "at":-9223372036854775808,"gx":12,"ts":12.75,"links":["a","b"],"env":{"B":"2","A":"1","B":"3"},
    "items":[{"name":"x","n":4294967295},["y"]],"any":{"z":1,"a":[true,null,1.5,"s"]},"color":"blue","small":255,"mid":-5})";
  for (int from_value = 0; from_value < 2; ++from_value) {
    auto r = from_value ? sjson::from_value<Rec>(Json::parse(in)) : sjson::from_text<Rec>(in);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, "i");
    EXPECT_EQ(r->name, "n");
    EXPECT_FALSE(r->lead);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->count, UINT64_MAX);
    EXPECT_EQ(r->at, INT64_MIN);
    ASSERT_TRUE(r->gx);
    EXPECT_EQ(*r->gx, 12.0f);
    EXPECT_EQ(r->ts, 12.75);
    EXPECT_EQ(r->links, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r->env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "3"}}));
    EXPECT_EQ(r->items, (std::vector<Inner>{{"x", 4294967295u}, {"y", 0}}));
    EXPECT_EQ(sjson::dump(r->any), R"({"z":1,"a":[true,null,1.5,"s"]})");
    EXPECT_EQ(r->color, Color::Blue);
    EXPECT_EQ(r->small, 255);
    EXPECT_EQ(r->mid, -5);
  }
  auto d = sjson::from_text<Rec>(R"({"id":"","name":""})");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->lead);
  EXPECT_FALSE(d->gx);
  EXPECT_TRUE(d->any.is_null());
  EXPECT_TRUE(d->links.empty());
  EXPECT_EQ(d->color, Color::Red);
}

TEST(SjsonReader, ArrayFormAndEnumObjectForm) {
  auto r = sjson::from_text<Rec>(R"(["i","n","L",true,7])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->lead, "L");
  EXPECT_EQ(r->count, 7u);
  auto v = sjson::from_value<Rec>(Json::parse(R"(["i","n",null])"));
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->lead);
  EXPECT_EQ(text_error(R"([])"), "invalid length 0, expected struct Rec with 15 elements at line 1 column 2");
  EXPECT_EQ(value_error(R"([])"), "invalid length 0, expected struct Rec with 15 elements");
  EXPECT_EQ(value_error(R"(["a","b",null,false,0,0,null,0,[],{},[],null,"red",0,0,"extra"])"),
            "invalid length 16, expected fewer elements in array");
  EXPECT_EQ(text_error(R"(["a","b",null,false,0,0,null,0,[],{},[],null,"red",0,0,"extra"])"),
            "trailing characters at line 1 column 56");

  auto e = sjson::from_text<Rec>(R"({"id":"a","name":"b","color":{"green":null}})");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->color, Color::Green);
  auto ev = sjson::from_value<Rec>(Json::parse(R"({"id":"a","name":"b","color":{"green":null}})"));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->color, Color::Green);
  EXPECT_EQ(value_error(R"({"id":"a","name":"b","color":{"green":null,"red":null}})"),
            "invalid value: map, expected map with a single key");
}

TEST(SjsonReader, FloatKindsAndUnexpectedTexts) {
  auto f = sjson::from_text<float>("0.1");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, 0.1f);
  auto big = sjson::from_text<float>("1e300");
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::isinf(*big));
  EXPECT_EQ(sjson::from_text<std::uint32_t>("-0").error().text(),
            "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
  EXPECT_EQ(sjson::from_text<std::uint32_t>("1e2").error().text(),
            "invalid type: floating point `100.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(sjson::from_text<std::uint32_t>("4294967296").error().text(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(sjson::from_text<std::string>("\"a\\\"b\\n\"5").error().text(), "trailing characters at line 1 column 9");
  EXPECT_EQ(sjson::from_text<bool>("\"a\\\"b\\n\"").error().text(),
            "invalid type: string \"a\\\"b\\n\", expected a boolean at line 1 column 8");
  EXPECT_EQ(sjson::from_text<bool>("1.5e-7").error().text(),
            "invalid type: floating point `1.5e-7`, expected a boolean at line 1 column 6");
  auto any = sjson::from_text<Json>(R"({"a":1,"b":-2,"c":2.5,"a":3})");
  ASSERT_TRUE(any);
  EXPECT_EQ(sjson::dump(*any), R"({"a":3,"b":-2,"c":2.5})");
}

}  // namespace

namespace {

// The traced read: the path of the offending value and whether the text
// itself was malformed.
TEST(SjsonReader, TracedPathAndSyntaxFlag) {
  struct Case {
    const char* in;
    const char* path;
    bool syntax;
    const char* err;
  } cases[] = {
      {R"({"id":"a"})", "", false, "missing field `name` at line 1 column 10"},
      {R"({"id":"a","name":"b","items":[{"name":"x"},{"n":1}]})", "items[1]", false,
       "missing field `name` at line 1 column 50"},
      {R"({"id":"a","name":"b","items":[{"name":"x","n":"2"}]})", "items[0].n", false,
       "invalid type: string \"2\", expected u32 at line 1 column 49"},
      {R"({"id":"a","name":"b","env":{"k":1}})", "env.k", false, "invalid type: integer `1`, expected a string at line 1 column 33"},
      {R"({"id":"a","name":"b","other":[1,]})", "other", true, "expected value at line 1 column 33"},
      {R"({"id":"a","name":"b"} x)", "", true, "trailing characters at line 1 column 23"},
      {"{", "", true, "EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = sjson::from_text_traced<Rec>(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().path, c.path) << c.in;
    EXPECT_EQ(r.error().syntax, c.syntax) << c.in;
    EXPECT_EQ(r.error().error.text(), c.err) << c.in;
  }
  EXPECT_TRUE(sjson::from_text_traced<Rec>(R"({"id":"a","name":"b","items":[{"name":"x"}]})"));
}

}  // namespace
