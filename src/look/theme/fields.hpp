#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

// Field tables of the theme records. Every record lists its fields once, in
// stored order, with name, default and range; defaults, equality, sanitizing
// and the JSON form are all driven from that one table.
namespace theme::fields {

// Range of a number field: a finite value is clamped into lo..hi, NaN and
// infinities become the fallback (never the nearer bound).
struct Range {
  float lo;
  float hi;
  float fallback;
};

float clamp(float v, Range r);

// Rounds to the nearest whole number, halves away from zero.
float round_half_away(float v);

// An enumeration's spellings: the written name of every value (by value
// number) and every name accepted on reading, in the order an error lists
// them. `catch_all` >= 0 makes every other string read as that value.
struct EnumName {
  std::string_view name;
  std::uint8_t value;
};

struct EnumSpec {
  std::string_view type;
  std::span<const std::string_view> wire;
  std::span<const EnumName> accepted;
  int catch_all = -1;

  std::optional<std::uint8_t> parse(std::string_view name) const;
  std::string_view wire_name(std::uint8_t value) const { return wire[value]; }
};

// A 32-bit float field. `whole` rounds the value to a whole number before the
// range applies. `alias` is a second key read as the same field.
template <class R>
struct Number {
  std::string_view name;
  float R::*member;
  float def;
  Range range;
  bool whole = false;
  std::string_view alias{};
  std::string_view label{};
  std::string_view help{};

  constexpr Number with_text(std::string_view l, std::string_view h) const {
    Number n = *this;
    n.label = l;
    n.help = h;
    return n;
  }
};

template <class R>
constexpr Number<R> number(std::string_view name, float R::*m, float def, float lo, float hi) {
  return Number<R>{name, m, def, Range{lo, hi, def}};
}

template <class R>
constexpr Number<R> number(std::string_view name, float R::*m, float def, float lo, float hi,
                           float fallback) {
  return Number<R>{name, m, def, Range{lo, hi, fallback}};
}

// Any other field: an enumeration, a boolean, a colour, a list, an optional
// value or a nested record. What reading, writing, equality and sanitizing
// mean for it follows from its type T.
enum class Omit : std::uint8_t {
  never,     // always written (an absent optional as null)
  if_empty,  // a list left out when empty, an optional left out when absent
};

template <class R, class T>
struct Value {
  std::string_view name;
  T R::*member;
  T (*def)();
  Omit omit = Omit::never;
  std::string_view label{};
  std::string_view help{};
};

template <class R, class T>
constexpr Value<R, T> value(std::string_view name, T R::*m, T (*def)(), Omit omit = Omit::never) {
  return Value<R, T>{name, m, def, omit};
}

// The table of record R: `static constexpr auto list = std::tuple{...}`.
// A specialisation may add `static void after_sanitize(R&)`.
template <class R>
struct Of;

template <class T>
concept Record = requires { Of<T>::list; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <class R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, Of<R>::list);
}

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Of<R>::list)>>;
}

// Sets every field of r to its default.
template <Record R>
void reset(R& r) {
  for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (std::is_same_v<F, Number<R>>) {
      r.*(f.member) = f.def;
    } else {
      r.*(f.member) = f.def();
    }
  });
}

// Equality: floats by IEEE equality (NaN equals nothing, 0 equals -0),
// everything else by value, lists element by element.
template <class T>
bool same(const T& a, const T& b);

template <Record R>
bool equal(const R& a, const R& b) {
  bool eq = true;
  for_each_field<R>([&](const auto& f) {
    if (eq) eq = same(a.*(f.member), b.*(f.member));
  });
  return eq;
}

template <class T>
bool same(const T& a, const T& b) {
  if constexpr (Record<T>) {
    return equal(a, b);
  } else if constexpr (is_optional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || same(*a, *b);
  } else if constexpr (is_vector<T>::value || is_array<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  } else {
    return a == b;
  }
}

// Sanitizing: numbers follow their range, nested records are sanitized by
// their own tables, a record type may bring its own `sanitize_value`
// overload (found by argument-dependent lookup) or an `after_sanitize` step.
template <Record R>
void sanitize(R& r);

template <Record R>
void sanitize_value(R& r) {
  sanitize(r);
}

template <class T>
void sanitize_member(T& v) {
  if constexpr (Record<T>) {
    sanitize_value(v);
  } else if constexpr (is_optional<T>::value) {
    if (v) sanitize_member(*v);
  }
}

template <Record R>
void sanitize(R& r) {
  for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (std::is_same_v<F, Number<R>>) {
      float v = r.*(f.member);
      if (f.whole) v = round_half_away(v);
      r.*(f.member) = clamp(v, f.range);
    } else {
      sanitize_member(r.*(f.member));
    }
  });
  if constexpr (requires(R& x) { Of<R>::after_sanitize(x); }) {
    Of<R>::after_sanitize(r);
  }
}

}  // namespace theme::fields

// Declares the default constructor and equality of a record from its table.
#define THEME_RECORD_OPS(R)                                           \
  inline R::R() { ::theme::fields::reset(*this); }                    \
  inline bool R::operator==(const R& o) const { return ::theme::fields::equal(*this, o); }
