#include "theme/stored_form.hpp"

#include <nlohmann/json.hpp>

namespace sjson {

namespace {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  static const RecordDef<Rgb>& json_record() {
    static const RecordDef<Rgb> def{"ThemeColor",
                                    {required("r", &Rgb::r), required("g", &Rgb::g),
                                     required("b", &Rgb::b)}};
    return def;
  }
};

std::vector<std::string_view> accepted_names(const theme::fields::EnumSpec& spec) {
  std::vector<std::string_view> names;
  names.reserve(spec.accepted.size());
  for (const auto& a : spec.accepted) names.push_back(a.name);
  return names;
}

Unexpected describe(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::boolean: return Unexpected::boolean(v.get<bool>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      return Unexpected::unsigned_int(v.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_integer:
      return Unexpected::signed_int(v.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_float: return Unexpected::floating(v.get<double>());
    case nlohmann::ordered_json::value_t::string: return Unexpected::str(v.get<std::string>());
    case nlohmann::ordered_json::value_t::array: return Unexpected::seq();
    case nlohmann::ordered_json::value_t::object: return Unexpected::map();
    default: return Unexpected::null();
  }
}

// An enumeration with a catch-all value: every string names a value, known
// or not; the object form must still hold exactly one key with null.
Status read_catch_all(Source& s, const theme::fields::EnumSpec& spec, std::uint8_t& out) {
  nlohmann::ordered_json v;
  if (auto st = s.read_any(v); !st) return st;
  if (v.is_string()) {
    out = *spec.parse(v.get_ref<const std::string&>());
    return {};
  }
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    out = *spec.parse(v.begin().key());
    return {};
  }
  return tl::unexpected(s.locate(invalid_type(describe(v), "variant identifier")));
}

}  // namespace

namespace theme_enum {

Status read(Source& s, const theme::fields::EnumSpec& spec, std::uint8_t& out) {
  if (spec.catch_all >= 0) return read_catch_all(s, spec, out);
  const std::vector<std::string_view> names = accepted_names(spec);
  auto k = s.read_variant(names);
  if (!k) return tl::unexpected(k.error());
  out = spec.accepted[*k].value;
  return {};
}

}  // namespace theme_enum

std::string Codec<theme::ThemeColor>::expecting() { return Rgb::json_record().expecting(); }

// An object with "r", "g" and "b", or an array of exactly three components.
Status Codec<theme::ThemeColor>::read(Source& s, theme::ThemeColor& out) {
  Rgb rgb;
  if (auto st = Codec<Rgb>::read(s, rgb); !st) return st;
  out = theme::ThemeColor{rgb.r, rgb.g, rgb.b};
  return {};
}

void Codec<theme::ThemeColor>::write(Writer& w, const theme::ThemeColor& c) {
  w.begin_object();
  w.key("r");
  w.u64(c.r);
  w.key("g");
  w.u64(c.g);
  w.key("b");
  w.u64(c.b);
  w.end_object();
}

Status Codec<std::array<theme::ThemeColor, 16>>::read(Source& s,
                                                     std::array<theme::ThemeColor, 16>& out) {
  struct V final : Visitor {
    std::array<theme::ThemeColor, 16>& out;
    explicit V(std::array<theme::ThemeColor, 16>& o) : out(o) {}
    std::string expecting() const override { return "an array of 16 colours"; }
    bool accepts_seq() const override { return true; }
    Status visit_seq(SeqAccess& seq) override {
      std::size_t n = 0;
      for (;;) {
        theme::ThemeColor c;
        auto more = seq.next([&](Source& src) { return Codec<theme::ThemeColor>::read(src, c); });
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
        if (n < out.size()) out[n] = c;
        ++n;
      }
      if (n != out.size()) return tl::unexpected(invalid_length(n, expecting()));
      return {};
    }
  };
  V v(out);
  return s.read_compound(v);
}

void Codec<std::array<theme::ThemeColor, 16>>::write(Writer& w,
                                                    const std::array<theme::ThemeColor, 16>& a) {
  w.begin_array();
  for (const auto& c : a) Codec<theme::ThemeColor>::write(w, c);
  w.end_array();
}

Status Codec<theme::CustomSound>::read(Source& s, theme::CustomSound& out) {
  auto r = s.read_string("a string");
  if (!r) return tl::unexpected(r.error());
  out = theme::CustomSound::unchecked(std::move(*r));
  return {};
}

}  // namespace sjson
