// Reading an already parsed JSON value: the same readers and messages as
// for text, without positions.
#include <nlohmann/json.hpp>

#include "sjson/content.hpp"
#include "sjson/source.hpp"

namespace sjson {
namespace {

using Json = nlohmann::ordered_json;

Unexpected unexpected_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return Unexpected::null();
    case Json::value_t::boolean: return Unexpected::boolean(v.get<bool>());
    case Json::value_t::number_unsigned: return Unexpected::unsigned_int(v.get<std::uint64_t>());
    case Json::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      return i < 0 ? Unexpected::signed_int(i) : Unexpected::unsigned_int(static_cast<std::uint64_t>(i));
    }
    case Json::value_t::number_float: return Unexpected::floating(v.get<double>());
    case Json::value_t::string: return Unexpected::str(v.get<std::string>());
    case Json::value_t::array: return Unexpected::seq();
    case Json::value_t::object: return Unexpected::map();
    default: return Unexpected::null();
  }
}

class Value final : public Source {
 public:
  explicit Value(const Json& v) : v_(v) {}

  Result<std::string> read_string(std::string_view expected) override {
    if (!v_.is_string()) return tl::unexpected(invalid_type(unexpected_of(v_), expected));
    return v_.get<std::string>();
  }
  Result<bool> read_bool(std::string_view expected) override {
    if (!v_.is_boolean()) return tl::unexpected(invalid_type(unexpected_of(v_), expected));
    return v_.get<bool>();
  }
  Result<Number> read_number(std::string_view expected) override {
    Number n;
    switch (v_.type()) {
      case Json::value_t::number_unsigned:
        n.kind = Number::Kind::U64;
        n.u = v_.get<std::uint64_t>();
        return n;
      case Json::value_t::number_integer: {
        auto i = v_.get<std::int64_t>();
        if (i >= 0) {
          n.kind = Number::Kind::U64;
          n.u = static_cast<std::uint64_t>(i);
        } else {
          n.kind = Number::Kind::I64;
          n.i = i;
        }
        return n;
      }
      case Json::value_t::number_float:
        n.kind = Number::Kind::F64;
        n.f = v_.get<double>();
        return n;
      default: return tl::unexpected(invalid_type(unexpected_of(v_), expected));
    }
  }
  Result<bool> read_null() override { return v_.is_null(); }
  Status read_any(Json& out) override {
    out = v_;
    return {};
  }
  Status read_content(Content& out) override {
    out = to_content(v_);
    return {};
  }

  class Seq final : public SeqAccess {
   public:
    explicit Seq(const Json& a) : a_(a) {}
    Result<bool> next(FnRef<Status(Source&)> read) override {
      if (i_ >= a_.size()) return false;
      Value elem(a_[i_++]);
      if (auto st = read(elem); !st) return tl::unexpected(st.error());
      return true;
    }
    std::size_t remaining() const { return a_.size() - i_; }

   private:
    const Json& a_;
    std::size_t i_ = 0;
  };

  class Map final : public MapAccess {
   public:
    explicit Map(const Json& o) : it_(o.begin()), end_(o.end()) {}
    Result<bool> next_key(std::string& key) override {
      if (it_ == end_) return false;
      key = it_.key();
      cur_ = it_;
      ++it_;
      return true;
    }
    Status value(FnRef<Status(Source&)> read) override {
      Value v(cur_.value());
      return read(v);
    }
    Status skip_value() override { return {}; }

   private:
    Json::const_iterator it_, end_, cur_;
  };

  Status read_compound(Visitor& v) override {
    if (v_.is_array() && v.accepts_seq()) {
      Seq seq(v_);
      if (auto st = v.visit_seq(seq); !st) return st;
      if (seq.remaining() != 0) return tl::unexpected(invalid_length(v_.size(), "fewer elements in array"));
      return {};
    }
    if (v_.is_object() && v.accepts_map()) {
      Map map(v_);
      return v.visit_map(map);
    }
    return tl::unexpected(invalid_type(unexpected_of(v_), v.expecting()));
  }

  Result<std::size_t> find(std::span<const std::string_view> names, const std::string& s) {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == s) return k;
    return tl::unexpected(unknown_variant(s, names.data(), names.size()));
  }

  Result<std::size_t> read_variant(std::span<const std::string_view> names) override {
    if (v_.is_string()) return find(names, v_.get<std::string>());
    if (v_.is_object()) {
      if (v_.size() != 1) return tl::unexpected(invalid_value(Unexpected::map(), "map with a single key"));
      auto it = v_.begin();
      auto k = find(names, it.key());
      if (!k) return k;
      if (!it.value().is_null()) return tl::unexpected(invalid_type(unexpected_of(it.value()), "unit"));
      return k;
    }
    return tl::unexpected(invalid_type(unexpected_of(v_), "string or map"));
  }

  Error locate(Error e) override { return e; }

 private:
  const Json& v_;
};

}  // namespace

std::unique_ptr<Source> make_value_source(const nlohmann::ordered_json& value) {
  return std::make_unique<Value>(value);
}

}  // namespace sjson
