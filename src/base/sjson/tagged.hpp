#pragma once

// Tagged unions: a std::variant of record types read from an object whose tag
// member names the alternative and whose other members are that
// alternative's fields (the tag may stand anywhere), or from an array whose
// first element is the tag and the rest the fields in declaration order.
//
//   using Integrity = std::variant<Validated, Sha256, ExactPackage>;
//   template <> struct sjson::TaggedNames<Integrity> {
//     static constexpr std::string_view name = "Integrity";   // "internally tagged enum Integrity"
//     static constexpr std::string_view tag = "kind";
//     // Accepted tag values in the order error messages list them; the
//     // first value of each alternative is the one written.
//     static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> variants{{
//         {"validated", 0}, {"sha256", 1}, {"exact_package", 2}}};
//   };
//
// Each alternative is a record whose RecordDef name is "variant Integrity::Sha256"
// (array-form messages then read "struct variant Integrity::Sha256 with 1
// element"). Errors about the tag point at the tag; a missing tag and errors
// in the alternative's fields point just past the object, because the
// fields are read only once the whole object has been seen.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sjson/codec.hpp"
#include "sjson/content.hpp"

namespace sjson {

template <class V>
struct TaggedNames;

template <class V>
concept TaggedUnion = requires {
  TaggedNames<V>::name;
  TaggedNames<V>::tag;
  TaggedNames<V>::variants.size();
};

template <class... Alts>
  requires TaggedUnion<std::variant<Alts...>>
struct Codec<std::variant<Alts...>, void> {
  using V = std::variant<Alts...>;
  using N = TaggedNames<V>;

  static std::string expecting() { return "internally tagged enum " + std::string(N::name); }

  static std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& [n, i] : N::variants) out.push_back(n);
    return out;
  }

  // Reads the tag value: a string naming one of the alternatives.
  static Result<std::size_t> read_tag(Source& s) {
    auto str = s.read_string("variant identifier");
    if (!str) return tl::unexpected(str.error());
    for (const auto& [n, i] : N::variants)
      if (n == *str) return i;
    auto all = names();
    return tl::unexpected(s.locate(unknown_variant(*str, all.data(), all.size())));
  }

  template <std::size_t I>
  static Status read_one(Source& s, V& out) {
    std::variant_alternative_t<I, V> alt{};
    if (auto st = Codec<std::variant_alternative_t<I, V>>::read(s, alt); !st) return st;
    out.template emplace<I>(std::move(alt));
    return {};
  }

  template <std::size_t... I>
  static Status read_alt(std::size_t k, Source& s, V& out, std::index_sequence<I...>) {
    Status st;
    ((k == I ? (st = read_one<I>(s, out), true) : false) || ...);
    return st;
  }

  struct Vis final : Visitor {
    V& out;
    explicit Vis(V& o) : out(o) {}
    std::string expecting() const override { return Codec::expecting(); }
    bool accepts_map() const override { return true; }
    bool accepts_seq() const override { return true; }

    Status visit_map(MapAccess& m) override {
      std::optional<std::size_t> tag;
      Content rest;
      rest.kind = Content::Kind::Map;
      std::string key;
      for (;;) {
        auto more = m.next_key(key);
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
        if (key == N::tag) {
          if (tag) return tl::unexpected(duplicate_field(N::tag));
          std::size_t k = 0;
          auto st = m.value([&](Source& s) -> Status {
            auto r = read_tag(s);
            if (!r) return tl::unexpected(r.error());
            k = *r;
            return {};
          });
          if (!st) return st;
          tag = k;
          continue;
        }
        Content item;
        if (auto st = m.value([&](Source& s) { return s.read_content(item); }); !st) return st;
        rest.map.emplace_back(key, std::move(item));
      }
      if (!tag) return tl::unexpected(missing_field(N::tag));
      auto src = make_content_source(rest);
      return read_alt(*tag, *src, out, std::index_sequence_for<Alts...>{});
    }

    Status visit_seq(SeqAccess& seq) override {
      std::size_t k = 0;
      auto first = seq.next([&](Source& s) -> Status {
        auto r = read_tag(s);
        if (!r) return tl::unexpected(r.error());
        k = *r;
        return {};
      });
      if (!first) return tl::unexpected(first.error());
      if (!*first) return tl::unexpected(missing_field(N::tag));
      Content rest;
      rest.kind = Content::Kind::Seq;
      for (;;) {
        Content item;
        auto more = seq.next([&](Source& s) { return s.read_content(item); });
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
        rest.seq.push_back(std::move(item));
      }
      auto src = make_content_source(rest);
      return read_alt(k, *src, out, std::index_sequence_for<Alts...>{});
    }
  };

  static Status read(Source& s, V& out) {
    Vis v(out);
    return s.read_compound(v);
  }

  static void write(Writer& w, const V& v) {
    w.begin_object();
    w.key(N::tag);
    for (const auto& [n, i] : N::variants)
      if (i == v.index()) {
        w.string(n);
        break;
      }
    std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write_fields(w, alt); }, v);
    w.end_object();
  }
};

}  // namespace sjson
