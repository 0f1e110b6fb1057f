#include "sjson/content.hpp"

#include <nlohmann/json.hpp>

namespace sjson {

Content::Content() = default;
Content::~Content() = default;
Content::Content(const Content&) = default;
Content::Content(Content&&) noexcept = default;
Content& Content::operator=(const Content&) = default;
Content& Content::operator=(Content&&) noexcept = default;

using Json = nlohmann::ordered_json;

Unexpected Content::unexpected() const {
  switch (kind) {
    case Kind::Null: return Unexpected::null();
    case Kind::Bool: return Unexpected::boolean(b);
    case Kind::Number: return n.unexpected();
    case Kind::String: return Unexpected::str(s);
    case Kind::Seq: return Unexpected::seq();
    case Kind::Map: return Unexpected::map();
  }
  return Unexpected::null();
}

Json to_json(const Content& c) {
  switch (c.kind) {
    case Content::Kind::Null: return Json(nullptr);
    case Content::Kind::Bool: return Json(c.b);
    case Content::Kind::Number:
      if (c.n.kind == Number::Kind::U64) return Json(c.n.u);
      if (c.n.kind == Number::Kind::I64) return Json(c.n.i);
      return Json(c.n.f);
    case Content::Kind::String: return Json(c.s);
    case Content::Kind::Seq: {
      Json a = Json::array();
      for (const auto& e : c.seq) a.push_back(to_json(e));
      return a;
    }
    case Content::Kind::Map: {
      Json o = Json::object();
      for (const auto& [k, v] : c.map) o[k] = to_json(v);
      return o;
    }
  }
  return Json(nullptr);
}

Content to_content(const Json& v) {
  Content c;
  switch (v.type()) {
    case Json::value_t::boolean:
      c.kind = Content::Kind::Bool;
      c.b = v.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      c.kind = Content::Kind::Number;
      c.n.kind = Number::Kind::U64;
      c.n.u = v.get<std::uint64_t>();
      break;
    case Json::value_t::number_integer: {
      c.kind = Content::Kind::Number;
      auto i = v.get<std::int64_t>();
      if (i >= 0) {
        c.n.kind = Number::Kind::U64;
        c.n.u = static_cast<std::uint64_t>(i);
      } else {
        c.n.kind = Number::Kind::I64;
        c.n.i = i;
      }
      break;
    }
    case Json::value_t::number_float:
      c.kind = Content::Kind::Number;
      c.n.kind = Number::Kind::F64;
      c.n.f = v.get<double>();
      break;
    case Json::value_t::string:
      c.kind = Content::Kind::String;
      c.s = v.get<std::string>();
      break;
    case Json::value_t::array:
      c.kind = Content::Kind::Seq;
      for (const auto& e : v) c.seq.push_back(to_content(e));
      break;
    case Json::value_t::object:
      c.kind = Content::Kind::Map;
      for (auto it = v.begin(); it != v.end(); ++it) c.map.emplace_back(it.key(), to_content(it.value()));
      break;
    default: break;
  }
  return c;
}

namespace {

class ContentReader final : public Source {
 public:
  explicit ContentReader(const Content& c) : c_(c) {}

  Result<std::string> read_string(std::string_view expected) override {
    if (c_.kind != Content::Kind::String) return tl::unexpected(invalid_type(c_.unexpected(), expected));
    return c_.s;
  }
  Result<bool> read_bool(std::string_view expected) override {
    if (c_.kind != Content::Kind::Bool) return tl::unexpected(invalid_type(c_.unexpected(), expected));
    return c_.b;
  }
  Result<Number> read_number(std::string_view expected) override {
    if (c_.kind != Content::Kind::Number) return tl::unexpected(invalid_type(c_.unexpected(), expected));
    return c_.n;
  }
  Result<bool> read_null() override { return c_.kind == Content::Kind::Null; }
  Status read_any(Json& out) override {
    out = to_json(c_);
    return {};
  }
  Status read_content(Content& out) override {
    out = c_;
    return {};
  }

  class Seq final : public SeqAccess {
   public:
    explicit Seq(const std::vector<Content>& a) : a_(a) {}
    Result<bool> next(FnRef<Status(Source&)> read) override {
      if (i_ >= a_.size()) return false;
      ContentReader elem(a_[i_++]);
      if (auto st = read(elem); !st) return tl::unexpected(st.error());
      return true;
    }
    std::size_t taken() const { return i_; }
    std::size_t remaining() const { return a_.size() - i_; }

   private:
    const std::vector<Content>& a_;
    std::size_t i_ = 0;
  };

  class Map final : public MapAccess {
   public:
    explicit Map(const std::vector<std::pair<std::string, Content>>& m) : m_(m) {}
    Result<bool> next_key(std::string& key) override {
      if (i_ >= m_.size()) return false;
      key = m_[i_++].first;
      return true;
    }
    Status value(FnRef<Status(Source&)> read) override {
      ContentReader v(m_[i_ - 1].second);
      return read(v);
    }
    Status skip_value() override { return {}; }

   private:
    const std::vector<std::pair<std::string, Content>>& m_;
    std::size_t i_ = 0;
  };

  Status read_compound(Visitor& v) override {
    if (c_.kind == Content::Kind::Seq && v.accepts_seq()) {
      Seq seq(c_.seq);
      if (auto st = v.visit_seq(seq); !st) return st;
      if (seq.remaining() != 0) {
        const std::size_t n = seq.taken();
        return tl::unexpected(invalid_length(n + seq.remaining(), n == 1 ? std::string("1 element in sequence")
                                                                          : std::to_string(n) + " elements in sequence"));
      }
      return {};
    }
    if (c_.kind == Content::Kind::Map && v.accepts_map()) {
      Map map(c_.map);
      return v.visit_map(map);
    }
    return tl::unexpected(invalid_type(c_.unexpected(), v.expecting()));
  }

  Result<std::size_t> find(std::span<const std::string_view> names, const std::string& s) {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == s) return k;
    return tl::unexpected(unknown_variant(s, names.data(), names.size()));
  }

  Result<std::size_t> read_variant(std::span<const std::string_view> names) override {
    if (c_.kind == Content::Kind::String) return find(names, c_.s);
    if (c_.kind == Content::Kind::Map) {
      if (c_.map.size() != 1) return tl::unexpected(invalid_value(Unexpected::map(), "map with a single key"));
      auto k = find(names, c_.map[0].first);
      if (!k) return k;
      const Content& unit = c_.map[0].second;
      const bool ok = unit.kind == Content::Kind::Null || (unit.kind == Content::Kind::Map && unit.map.empty());
      if (!ok) return tl::unexpected(invalid_type(unit.unexpected(), "unit"));
      return k;
    }
    return tl::unexpected(invalid_type(c_.unexpected(), "string or map"));
  }

  Error locate(Error e) override { return e; }

 private:
  const Content& c_;
};

}  // namespace

std::unique_ptr<Source> make_content_source(const Content& content) { return std::make_unique<ContentReader>(content); }

}  // namespace sjson
