#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "sjson/codec.hpp"
#include "theme/fields.hpp"
#include "theme/palette.hpp"
#include "theme/sounds.hpp"

// The stored JSON form of the theme records, read and written through the
// strict JSON framework and driven by the records' field tables:
// - a record is an object of its fields in table order, or on input an array
//   of up to that many values; unknown keys are ignored, a key given twice
//   is an error, a missing key takes the field's default;
// - a nested record missing a key takes the default of its own type (not the
//   value the enclosing record had for it);
// - floats accept any JSON number (narrowed to single precision, a number
//   too large becomes an infinity) and are written as their single-precision
//   value widened to double precision; a non-finite float, which a sanitized
//   record never holds, is written as its field's fallback;
// - enumerations are a wire name or an object whose only key is one and
//   whose value is null.
namespace theme::stored_form {

template <fields::Record R>
const sjson::RecordDef<R>& record_def();

// Reads a record from JSON text or a parsed value.
template <class T>
sjson::Result<T> read(std::string_view text) {
  return sjson::from_text<T>(text);
}
template <class T>
sjson::Result<T> read_value(const nlohmann::ordered_json& value) {
  return sjson::from_value<T>(value);
}

template <class T>
std::string write_text(const T& v, sjson::Style style = sjson::Style::Compact) {
  return sjson::to_text(v, style);
}
template <class T>
nlohmann::ordered_json write(const T& v) {
  return sjson::to_value(v);
}

// -------------------------------------------------------------- fields

template <class R>
struct NumberField final : sjson::FieldBase<R> {
  fields::Number<R> f;
  explicit NumberField(const fields::Number<R>& n)
      : sjson::FieldBase<R>(n.name, sjson::FieldOpts{.alt = n.alias}), f(n) {}
  sjson::Status read(sjson::Source& s, R& rec) const override {
    return sjson::Codec<float>::read(s, rec.*(f.member));
  }
  void write(sjson::Writer& w, const R& rec) const override {
    float v = rec.*(f.member);
    if (!std::isfinite(v)) v = f.range.fallback;
    w.f64(static_cast<double>(v));
  }
  bool skip_on_write(const R&) const override { return false; }
};

template <class R, class T>
struct ValueField final : sjson::FieldBase<R> {
  fields::Value<R, T> f;
  explicit ValueField(const fields::Value<R, T>& v) : sjson::FieldBase<R>(v.name, {}), f(v) {}
  sjson::Status read(sjson::Source& s, R& rec) const override {
    T v{};
    if (auto st = sjson::Codec<T>::read(s, v); !st) return st;
    rec.*(f.member) = std::move(v);
    return {};
  }
  void write(sjson::Writer& w, const R& rec) const override {
    sjson::Codec<T>::write(w, rec.*(f.member));
  }
  bool skip_on_write(const R& rec) const override {
    if (f.omit != fields::Omit::if_empty) return false;
    const T& v = rec.*(f.member);
    if constexpr (fields::is_optional<T>::value) return !v.has_value();
    if constexpr (fields::is_vector<T>::value) return v.empty();
    return false;
  }
};

template <class R, class F>
sjson::FieldPtr<R> make_field(const F& f) {
  if constexpr (std::is_same_v<F, fields::Number<R>>) {
    return std::make_shared<NumberField<R>>(f);
  } else {
    using T = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
    return std::make_shared<ValueField<R, T>>(f);
  }
}

template <fields::Record R>
const sjson::RecordDef<R>& record_def() {
  static const sjson::RecordDef<R> def = std::apply(
      [](const auto&... f) {
        return sjson::RecordDef<R>(std::string(fields::Of<R>::name), {make_field<R>(f)...});
      },
      fields::Of<R>::list);
  return def;
}

template <class E>
concept ThemeEnum = std::is_enum_v<E> && requires(E e) {
  { enum_spec(e) } -> std::same_as<const fields::EnumSpec&>;
};

}  // namespace theme::stored_form

namespace sjson {

template <theme::fields::Record R>
struct Codec<R, void> {
  static std::string expecting() { return theme::stored_form::record_def<R>().expecting(); }
  static Status read(Source& s, R& out) {
    if constexpr (requires(R& x) { theme::fields::Of<R>::before_read(x); }) {
      theme::fields::Of<R>::before_read(out);
    }
    RecordVisitor<R> v(theme::stored_form::record_def<R>(), out);
    return s.read_compound(v);
  }
  static void write(Writer& w, const R& v) {
    w.begin_object();
    for (const auto& f : theme::stored_form::record_def<R>().fields()) {
      if (f->skip_on_write(v)) continue;
      w.key(f->key);
      f->write(w, v);
    }
    w.end_object();
  }
};

// Wire names and aliases; an unknown name is an error listing every
// accepted spelling.
template <theme::stored_form::ThemeEnum E>
struct Codec<E, void> {
  static std::string expecting() { return "variant identifier"; }
  static Status read(Source& s, E& out);
  static void write(Writer& w, E v) {
    w.string(enum_spec(v).wire_name(static_cast<std::uint8_t>(v)));
  }
};

template <>
struct Codec<theme::ThemeColor> {
  static std::string expecting();
  static Status read(Source& s, theme::ThemeColor& out);
  static void write(Writer& w, const theme::ThemeColor& c);
};

template <>
struct Codec<std::array<theme::ThemeColor, 16>> {
  static std::string expecting() { return "an array of 16 colours"; }
  static Status read(Source& s, std::array<theme::ThemeColor, 16>& out);
  static void write(Writer& w, const std::array<theme::ThemeColor, 16>& a);
};

template <>
struct Codec<theme::CustomSound> {
  static std::string expecting() { return "a string"; }
  static Status read(Source& s, theme::CustomSound& out);
  static void write(Writer& w, const theme::CustomSound& v) { w.string(v.name()); }
};

namespace theme_enum {
Status read(Source& s, const theme::fields::EnumSpec& spec, std::uint8_t& out);
}

template <theme::stored_form::ThemeEnum E>
Status Codec<E, void>::read(Source& s, E& out) {
  std::uint8_t v = 0;
  if (auto st = theme_enum::read(s, enum_spec(E{}), v); !st) return st;
  out = static_cast<E>(v);
  return {};
}

}  // namespace sjson
