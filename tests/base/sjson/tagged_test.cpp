#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sjson/tagged.hpp"

namespace {

using Json = nlohmann::ordered_json;

struct Plain {
  static const sjson::RecordDef<Plain>& json_record() {
    static const sjson::RecordDef<Plain> def{"variant Check::Plain", {}};
    return def;
  }
  bool operator==(const Plain&) const = default;
};
struct Digest {
  std::string expected;
  static const sjson::RecordDef<Digest>& json_record() {
    static const sjson::RecordDef<Digest> def{"variant Check::Digest", {sjson::required("expected", &Digest::expected)}};
    return def;
  }
  bool operator==(const Digest&) const = default;
};
struct Pinned {
  std::string package;
  std::string version;
  static const sjson::RecordDef<Pinned>& json_record() {
    static const sjson::RecordDef<Pinned> def{"variant Check::Pinned", {
        sjson::required("package", &Pinned::package),
        sjson::required("version", &Pinned::version),
    }};
    return def;
  }
  bool operator==(const Pinned&) const = default;
};

using Check = std::variant<Plain, Digest, Pinned>;

struct Holder {
  std::string name;
  Check check;
  static const sjson::RecordDef<Holder>& json_record() {
    static const sjson::RecordDef<Holder> def{"Holder", {
        sjson::required("name", &Holder::name),
        sjson::required("check", &Holder::check),
    }};
    return def;
  }
};

}  // namespace

template <>
struct sjson::TaggedNames<Check> {
  static constexpr std::string_view name = "Check";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 4> variants{
      {{"plain", 0}, {"digest", 1}, {"sha", 1}, {"pinned", 2}}};
};

namespace {

std::string err(std::string_view text) {
  auto r = sjson::from_text<Check>(text);
  return r ? "" : r.error().text();
}

TEST(SjsonTagged, ObjectAndArrayForms) {
  auto d = sjson::from_text<Check>(R"({"expected":"ab","other":[1,{"x":null}],"kind":"sha"})");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d, Check(Digest{"ab"}));
  auto p = sjson::from_text<Check>(R"(["pinned","pkg","1.0"])");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Check(Pinned{"pkg", "1.0"}));
  auto plain = sjson::from_value<Check>(Json::parse(R"({"kind":"plain","junk":5})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, Check(Plain{}));
  // Written with the tag first and the alternative's first name.
  EXPECT_EQ(sjson::to_text(*d), R"({"kind":"digest","expected":"ab"})");
  EXPECT_EQ(sjson::to_text(*plain), R"({"kind":"plain"})");
}

TEST(SjsonTagged, ErrorTexts) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Check at line 1 column 1"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"Sha"})", "unknown variant `Sha`, expected one of `plain`, `digest`, `sha`, `pinned` at line 1 column 13"},
      {R"({"kind":"sha","kind":"x"})", "duplicate field `kind` at line 1 column 20"},
      {R"({"expected":"a"})", "missing field `kind` at line 1 column 16"},
      {R"({"kind":"digest"})", "missing field `expected` at line 1 column 17"},
      {R"({"kind":"digest","expected":"a","expected":"a"})", "duplicate field `expected` at line 1 column 47"},
      {R"({"kind":"digest","expected":null})", "invalid type: null, expected a string at line 1 column 33"},
      {R"({"kind":"unknown","x":})", "unknown variant `unknown`, expected one of `plain`, `digest`, `sha`, `pinned` at line 1 column 17"},
      {R"([])", "missing field `kind` at line 1 column 2"},
      {R"(["digest"])", "invalid length 0, expected struct variant Check::Digest with 1 element at line 1 column 10"},
      {R"(["pinned","p"])", "invalid length 1, expected struct variant Check::Pinned with 2 elements at line 1 column 14"},
      {R"(["digest","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 18"},
      {R"(["plain",null])", "invalid length 1, expected 0 elements in sequence at line 1 column 14"},
      {R"(["pinned","a","b","c","d"])", "invalid length 4, expected 2 elements in sequence at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.in), c.err) << c.in;
}

TEST(SjsonTagged, NestedErrorsPointPastTheTaggedObject) {
  auto r = sjson::from_text<Holder>(R"({"check":{"kind":"digest"}, "name":"n"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `expected` at line 1 column 26");
  auto ok = sjson::from_text<Holder>(R"({"check":{"kind":"pinned","version":"1","package":"p"},"name":"n"})");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(std::get<Pinned>(ok->check).package, "p");
}

TEST(SjsonContent, UnitVariantAcceptsNullOrEmptyObjectWhenBuffered) {
  sjson::Content c = sjson::to_content(Json::parse(R"({"slow":{}})"));
  auto src = sjson::make_content_source(c);
  auto k = src->read_variant(std::array<std::string_view, 2>{"fast", "slow"});
  ASSERT_TRUE(k) << k.error().text();
  EXPECT_EQ(*k, 1u);
  // A parsed value wants null there.
  const Json parsed = Json::parse(R"({"slow":{}})");
  auto v = sjson::make_value_source(parsed);
  EXPECT_EQ(v->read_variant(std::array<std::string_view, 2>{"fast", "slow"}).error().text(),
            "invalid type: map, expected unit");
}

}  // namespace
