#pragma once

// Typed reading and writing over sources and writers.
//
// Every type that crosses JSON has a Codec<T>: strings, booleans, all integer
// widths, f32/f64, std::optional<T>, std::vector<T>, std::map<std::string,T>
// (kept sorted by key), nlohmann::ordered_json (kept whole), enums with an
// EnumNames<E> table, and records. A record declares its fields once:
//
//   struct Item { std::string id; bool done = false; static const sjson::RecordDef<Item>& json_record(); };
//   const sjson::RecordDef<Item>& Item::json_record() {
//     static const sjson::RecordDef<Item> def{"Item", {
//         sjson::required("id", &Item::id),
//         sjson::field("done", &Item::done, {.alt = "is_done"}),
//     }};
//     return def;
//   }
//
// and the generic code below applies the reading rules: object or positional
// array form, exact keys with at most one alternative, unknown keys skipped,
// a repeated field "duplicate field `k`" (named by its first key), missing
// fields take the member's initial value unless required ("missing field
// `k`", first in declaration order), no type conversion, null only for
// optional members.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sjson/error.hpp"
#include "sjson/source.hpp"
#include "sjson/writer.hpp"

namespace sjson {

template <class T, class = void>
struct Codec;

// Unit-variant names of an enum, in the order of its values (0, 1, ...):
//   template <> struct sjson::EnumNames<Color> { static constexpr std::array<std::string_view, 2> names{"red", "blue"}; };
template <class E>
struct EnumNames;

// ---------------------------------------------------------------- entry points

template <class T>
Status read(Source& s, T& out) {
  return Codec<T>::read(s, out);
}

// One value from JSON text; only white space may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
  auto src = make_text_source(text);
  T out{};
  if (auto st = Codec<T>::read(*src, out); !st) return tl::unexpected(st.error());
  if (auto st = finish_text_source(*src); !st) return tl::unexpected(st.error());
  return out;
}

// One value from a parsed JSON value.
template <class T>
Result<T> from_value(const nlohmann::ordered_json& value) {
  auto src = make_value_source(value);
  T out{};
  if (auto st = Codec<T>::read(*src, out); !st) return tl::unexpected(st.error());
  return out;
}

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v, Style style = Style::Compact) {
  TextWriter w(style);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T, class J = nlohmann::ordered_json>
J to_value(const T& v) {
  ValueWriter w;
  Codec<T>::write(w, v);
  return w.take();
}

// ---------------------------------------------------------------- scalars

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static Status read(Source& s, std::string& out) {
    auto r = s.read_string("a string");
    if (!r) return tl::unexpected(r.error());
    out = std::move(*r);
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static Status read(Source& s, bool& out) {
    auto r = s.read_bool("a boolean");
    if (!r) return tl::unexpected(r.error());
    out = *r;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static std::string expecting() {
    return std::string(std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
  }
  static Status read(Source& s, I& out) {
    const std::string exp = expecting();
    auto r = s.read_number(exp);
    if (!r) return tl::unexpected(r.error());
    const Number& n = *r;
    using L = std::numeric_limits<I>;
    switch (n.kind) {
      case Number::Kind::U64:
        if (n.u <= static_cast<std::uint64_t>(L::max())) {
          out = static_cast<I>(n.u);
          return {};
        }
        return tl::unexpected(s.locate(invalid_value(n.unexpected(), exp)));
      case Number::Kind::I64:
        if (std::is_signed_v<I> && n.i >= static_cast<std::int64_t>(L::min()) &&
            (n.i < 0 || static_cast<std::uint64_t>(n.i) <= static_cast<std::uint64_t>(L::max()))) {
          out = static_cast<I>(n.i);
          return {};
        }
        return tl::unexpected(s.locate(invalid_value(n.unexpected(), exp)));
      case Number::Kind::F64: break;
    }
    return tl::unexpected(s.locate(invalid_type(n.unexpected(), exp)));
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static_assert(sizeof(F) == 4 || sizeof(F) == 8);
  static std::string expecting() { return sizeof(F) == 4 ? "f32" : "f64"; }
  // Integers are taken as their floating-point value; 32-bit fields narrow.
  static Status read(Source& s, F& out) {
    auto r = s.read_number(expecting());
    if (!r) return tl::unexpected(r.error());
    switch (r->kind) {
      case Number::Kind::U64: out = static_cast<F>(r->u); break;
      case Number::Kind::I64: out = static_cast<F>(r->i); break;
      case Number::Kind::F64: out = static_cast<F>(r->f); break;
    }
    return {};
  }
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4)
      w.f32(v);
    else
      w.f64(v);
  }
};

template <>
struct Codec<nlohmann::ordered_json> {
  static std::string expecting() { return "any valid JSON value"; }
  static Status read(Source& s, nlohmann::ordered_json& out) { return s.read_any(out); }
  static void write(Writer& w, const nlohmann::ordered_json& v) { w.raw(v); }
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names.size(); };

template <NamedEnum E>
struct Codec<E, void> {
  static constexpr auto& names() { return EnumNames<E>::names; }
  static std::string expecting() { return "variant identifier"; }
  static Status read(Source& s, E& out) {
    auto r = s.read_variant(std::span<const std::string_view>(names().data(), names().size()));
    if (!r) return tl::unexpected(r.error());
    out = static_cast<E>(*r);
    return {};
  }
  static void write(Writer& w, E v) { w.string(names()[static_cast<std::size_t>(v)]); }
};

// ---------------------------------------------------------------- containers

template <class T>
struct Codec<std::optional<T>> {
  static std::string expecting() { return "option"; }
  // null reads as nothing; anything else must read as T.
  static Status read(Source& s, std::optional<T>& out) {
    auto n = s.read_null();
    if (!n) return tl::unexpected(n.error());
    if (*n) {
      out.reset();
      return {};
    }
    T v{};
    if (auto st = Codec<T>::read(s, v); !st) return st;
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  struct V final : Visitor {
    std::vector<T>& out;
    explicit V(std::vector<T>& o) : out(o) {}
    std::string expecting() const override { return "a sequence"; }
    bool accepts_seq() const override { return true; }
    Status visit_seq(SeqAccess& seq) override {
      for (;;) {
        T item{};
        auto more = seq.next([&](Source& s) { return Codec<T>::read(s, item); });
        if (!more) return tl::unexpected(more.error());
        if (!*more) return {};
        out.push_back(std::move(item));
      }
    }
  };
  static Status read(Source& s, std::vector<T>& out) {
    out.clear();
    V v(out);
    return s.read_compound(v);
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// A two-element array, e.g. a (name, value) pair.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::string expecting() { return "a tuple of size 2"; }
  struct V final : Visitor {
    std::pair<A, B>& out;
    explicit V(std::pair<A, B>& o) : out(o) {}
    std::string expecting() const override { return "a tuple of size 2"; }
    bool accepts_seq() const override { return true; }
    Status visit_seq(SeqAccess& seq) override {
      auto first = seq.next([&](Source& s) { return Codec<A>::read(s, out.first); });
      if (!first) return tl::unexpected(first.error());
      if (!*first) return tl::unexpected(invalid_length(0, "a tuple of size 2"));
      auto second = seq.next([&](Source& s) { return Codec<B>::read(s, out.second); });
      if (!second) return tl::unexpected(second.error());
      if (!*second) return tl::unexpected(invalid_length(1, "a tuple of size 2"));
      return {};
    }
  };
  static Status read(Source& s, std::pair<A, B>& out) {
    V v(out);
    return s.read_compound(v);
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

// Keys sorted byte-wise; a key given twice keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expecting() { return "a map"; }
  struct V final : Visitor {
    std::map<std::string, T>& out;
    explicit V(std::map<std::string, T>& o) : out(o) {}
    std::string expecting() const override { return "a map"; }
    bool accepts_map() const override { return true; }
    Status visit_map(MapAccess& m) override {
      std::string key;
      for (;;) {
        auto more = m.next_key(key);
        if (!more) return tl::unexpected(more.error());
        if (!*more) return {};
        T item{};
        if (auto st = m.value([&](Source& s) { return Codec<T>::read(s, item); }); !st) return st;
        out[key] = std::move(item);
      }
    }
  };
  static Status read(Source& s, std::map<std::string, T>& out) {
    out.clear();
    V v(out);
    return s.read_compound(v);
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------- records

struct FieldOpts {
  std::string_view alt = {};    // a second key that fills the same field
  bool required = false;        // missing key is an error
  bool skip_if_none = false;    // writing: leave an empty optional out
  bool skip_if_empty = false;   // writing: leave an empty text, list or map out
};

template <class T>
struct FieldBase {
  std::string_view key;
  FieldOpts opts;
  FieldBase(std::string_view k, FieldOpts o) : key(k), opts(o) {}
  virtual ~FieldBase() = default;
  virtual Status read(Source& s, T& rec) const = 0;
  virtual void write(Writer& w, const T& rec) const = 0;
  virtual bool skip_on_write(const T& rec) const = 0;
  // Writes the field's property schema into `prop` (an object) and any
  // record it refers to into `defs`; false when the field has none.
  virtual bool schema(nlohmann::ordered_json& prop, nlohmann::ordered_json& defs) const {
    (void)prop;
    (void)defs;
    return false;
  }
};

template <class T, class M>
struct MemberField : FieldBase<T> {
  M T::*member;
  MemberField(std::string_view k, M T::*m, FieldOpts o) : FieldBase<T>(k, o), member(m) {}
  Status read(Source& s, T& rec) const override { return Codec<M>::read(s, rec.*member); }
  void write(Writer& w, const T& rec) const override { Codec<M>::write(w, rec.*member); }
  bool skip_on_write(const T& rec) const override {
    const M& v = rec.*member;
    if constexpr (requires { v.has_value(); })
      if (this->opts.skip_if_none && !v.has_value()) return true;
    if constexpr (requires { v.empty(); })
      if (this->opts.skip_if_empty && v.empty()) return true;
    return false;
  }
};

template <class T>
using FieldPtr = std::shared_ptr<const FieldBase<T>>;

template <class T, class M>
FieldPtr<T> field(std::string_view key, M T::*member, FieldOpts opts = {}) {
  return std::make_shared<MemberField<T, M>>(key, member, opts);
}

template <class T, class M>
FieldPtr<T> required(std::string_view key, M T::*member, FieldOpts opts = {}) {
  opts.required = true;
  return std::make_shared<MemberField<T, M>>(key, member, opts);
}

// The field table of a record type, in declaration order (also the element
// order of the positional array form and the key order when writing).
template <class T>
class RecordDef {
 public:
  RecordDef(std::string name, std::initializer_list<FieldPtr<T>> fields, std::string doc = {})
      : name_(std::move(name)), fields_(fields), doc_(std::move(doc)) {}

  const std::string& name() const { return name_; }
  // The record's description in its generated schema (may be empty).
  const std::string& doc() const { return doc_; }
  const std::vector<FieldPtr<T>>& fields() const { return fields_; }
  std::string expecting() const { return "struct " + name_; }
  std::string expecting_seq() const {
    return "struct " + name_ + " with " + std::to_string(fields_.size()) + (fields_.size() == 1 ? " element" : " elements");
  }
  int find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i]->key == key || (!fields_[i]->opts.alt.empty() && fields_[i]->opts.alt == key))
        return static_cast<int>(i);
    return -1;
  }

 private:
  std::string name_;
  std::vector<FieldPtr<T>> fields_;
  std::string doc_;
};

template <class T>
concept Record = requires { { T::json_record() } -> std::convertible_to<const RecordDef<T>&>; };

template <class T>
class RecordVisitor final : public Visitor {
 public:
  RecordVisitor(const RecordDef<T>& def, T& out) : def_(def), out_(out) {}
  std::string expecting() const override { return def_.expecting(); }
  bool accepts_map() const override { return true; }
  bool accepts_seq() const override { return true; }

  Status visit_map(MapAccess& m) override {
    const auto& fields = def_.fields();
    std::vector<bool> seen(fields.size(), false);
    std::string key;
    for (;;) {
      auto more = m.next_key(key);
      if (!more) return tl::unexpected(more.error());
      if (!*more) break;
      int idx = def_.find(key);
      if (idx < 0) {
        if (auto st = m.skip_value(); !st) return st;
        continue;
      }
      if (seen[idx]) return tl::unexpected(duplicate_field(fields[idx]->key));
      seen[idx] = true;
      const auto& f = *fields[idx];
      if (auto st = m.value([&](Source& s) { return f.read(s, out_); }); !st) return st;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i]->opts.required) return tl::unexpected(missing_field(fields[i]->key));
    return {};
  }

  // Elements are the fields in declaration order; missing trailing elements
  // leave their defaults, except required ones.
  Status visit_seq(SeqAccess& seq) override {
    const auto& fields = def_.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& f = *fields[i];
      auto got = seq.next([&](Source& s) { return f.read(s, out_); });
      if (!got) return tl::unexpected(got.error());
      if (!*got && f.opts.required) return tl::unexpected(invalid_length(i, def_.expecting_seq()));
    }
    return {};
  }

 private:
  const RecordDef<T>& def_;
  T& out_;
};

template <Record T>
struct Codec<T, void> {
  static std::string expecting() { return T::json_record().expecting(); }
  static Status read(Source& s, T& out) {
    RecordVisitor<T> v(T::json_record(), out);
    return s.read_compound(v);
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }
  // The members alone, for records written inside another object.
  static void write_fields(Writer& w, const T& v) {
    for (const auto& f : T::json_record().fields()) {
      if (f->skip_on_write(v)) continue;
      w.key(f->key);
      f->write(w, v);
    }
  }
};

}  // namespace sjson
