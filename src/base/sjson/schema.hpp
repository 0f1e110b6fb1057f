#pragma once

// JSON Schema (2020-12) generated from a record's field table, so a record
// that is read strictly also describes itself from the same declaration:
//
//   static const sjson::RecordDef<Args> def{"Args", {
//       sjson::described("phase", &Args::phase, "What you are doing."),
//   }, "Arguments for ..."};
//   nlohmann::ordered_json schema = sjson::schema_of<Args>();
//
// Required fields are listed under "required"; every other field carries
// its default (the member's initial value) as "default". A record used
// inside another is written once under "$defs" and referred to by "$ref".

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"

namespace sjson {

template <class T, class = void>
struct SchemaOf;

namespace detail {
template <Record T>
nlohmann::ordered_json record_schema(nlohmann::ordered_json& defs);
}

template <>
struct SchemaOf<std::string> {
  static nlohmann::ordered_json make(nlohmann::ordered_json&) { return {{"type", "string"}}; }
};
template <>
struct SchemaOf<bool> {
  static nlohmann::ordered_json make(nlohmann::ordered_json&) { return {{"type", "boolean"}}; }
};
template <class I>
struct SchemaOf<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static nlohmann::ordered_json make(nlohmann::ordered_json&) {
    nlohmann::ordered_json s = {{"type", "integer"}, {"format", Codec<I>::expecting()}};
    if constexpr (std::is_unsigned_v<I>) s["minimum"] = 0;
    return s;
  }
};
template <class F>
struct SchemaOf<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static nlohmann::ordered_json make(nlohmann::ordered_json&) {
    return {{"type", "number"}, {"format", sizeof(F) == 4 ? "float" : "double"}};
  }
};
// Any JSON value.
template <>
struct SchemaOf<nlohmann::ordered_json> {
  static nlohmann::ordered_json make(nlohmann::ordered_json&) { return true; }
};
template <class T>
struct SchemaOf<std::optional<T>> {
  static nlohmann::ordered_json make(nlohmann::ordered_json& defs) {
    nlohmann::ordered_json inner = SchemaOf<T>::make(defs);
    auto type = inner.is_object() ? inner.find("type") : inner.end();
    if (type != inner.end() && type->is_string()) {
      *type = nlohmann::ordered_json::array({*type, "null"});
      return inner;
    }
    return {{"anyOf", nlohmann::ordered_json::array({inner, {{"type", "null"}}})}};
  }
};
template <class T>
struct SchemaOf<std::vector<T>> {
  static nlohmann::ordered_json make(nlohmann::ordered_json& defs) {
    return {{"type", "array"}, {"items", SchemaOf<T>::make(defs)}};
  }
};
template <class T>
struct SchemaOf<std::map<std::string, T>> {
  static nlohmann::ordered_json make(nlohmann::ordered_json& defs) {
    return {{"type", "object"}, {"additionalProperties", SchemaOf<T>::make(defs)}};
  }
};
template <Record T>
struct SchemaOf<T, void> {
  static nlohmann::ordered_json make(nlohmann::ordered_json& defs) {
    const std::string& name = T::json_record().name();
    if (!defs.contains(name)) {
      defs[name] = nullptr;  // claimed first, so a record that refers to itself ends
      defs[name] = detail::record_schema<T>(defs);
    }
    return {{"$ref", "#/$defs/" + name}};
  }
};

// A field that describes itself in the record's schema. `schema`, when
// given, replaces the schema generated from the member's type (for members
// read as any value and checked by their tool).
template <class T, class M>
struct DescribedField final : MemberField<T, M> {
  std::string_view doc;
  const char* schema_json;
  DescribedField(std::string_view k, M T::*m, std::string_view d, FieldOpts o, const char* sj)
      : MemberField<T, M>(k, m, o), doc(d), schema_json(sj) {}
  bool schema(nlohmann::ordered_json& prop, nlohmann::ordered_json& defs) const override {
    prop = schema_json ? nlohmann::ordered_json::parse(schema_json) : SchemaOf<M>::make(defs);
    if (!prop.is_object()) prop = nlohmann::ordered_json::object();
    if (!doc.empty()) prop["description"] = std::string(doc);
    if (!this->opts.required) prop["default"] = to_value(T{}.*(this->member));
    return true;
  }
};

template <class T, class M>
FieldPtr<T> described(std::string_view key, M T::*member, std::string_view doc, FieldOpts opts = {},
                      const char* schema_json = nullptr) {
  return std::make_shared<DescribedField<T, M>>(key, member, doc, opts, schema_json);
}

template <class T, class M>
FieldPtr<T> described_required(std::string_view key, M T::*member, std::string_view doc, FieldOpts opts = {},
                               const char* schema_json = nullptr) {
  opts.required = true;
  return std::make_shared<DescribedField<T, M>>(key, member, doc, opts, schema_json);
}

namespace detail {
template <Record T>
nlohmann::ordered_json record_schema(nlohmann::ordered_json& defs) {
  const auto& def = T::json_record();
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  if (!def.doc().empty()) s["description"] = def.doc();
  s["type"] = "object";
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  nlohmann::ordered_json required = nlohmann::ordered_json::array();
  for (const auto& f : def.fields()) {
    nlohmann::ordered_json prop = nlohmann::ordered_json::object();
    if (!f->schema(prop, defs)) prop = true;
    props[std::string(f->key)] = std::move(prop);
    if (f->opts.required) required.push_back(std::string(f->key));
  }
  s["properties"] = std::move(props);
  if (!required.empty()) s["required"] = std::move(required);
  return s;
}
}  // namespace detail

// The whole schema of a record: dialect, title, description, properties,
// required fields and the records it refers to.
template <Record T>
nlohmann::ordered_json schema_of() {
  nlohmann::ordered_json defs = nlohmann::ordered_json::object();
  nlohmann::ordered_json body = detail::record_schema<T>(defs);
  nlohmann::ordered_json s = {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                              {"title", T::json_record().name()}};
  for (auto& [k, v] : body.items()) s[k] = v;
  if (!defs.empty()) s["$defs"] = std::move(defs);
  return s;
}

}  // namespace sjson
