#include "sjson/writer.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "sjson/error.hpp"

namespace sjson {

using Json = nlohmann::ordered_json;

namespace {

void append_quoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

void TextWriter::newline_indent() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  if (pretty_) newline_indent();
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}
void TextWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void TextWriter::u64(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void TextWriter::i64(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void TextWriter::f64(double v) {
  before_value();
  out_ += std::isfinite(v) ? format_f64(v) : "null";
}
void TextWriter::f32(float v) {
  before_value();
  out_ += std::isfinite(v) ? format_f32(v) : "null";
}
void TextWriter::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}

void TextWriter::raw(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: null(); return;
    case Json::value_t::boolean: boolean(v.get<bool>()); return;
    case Json::value_t::number_unsigned: u64(v.get<std::uint64_t>()); return;
    case Json::value_t::number_integer: i64(v.get<std::int64_t>()); return;
    case Json::value_t::number_float: f64(v.get<double>()); return;
    case Json::value_t::string: string(v.get_ref<const std::string&>()); return;
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v) raw(e);
      end_array();
      return;
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        raw(it.value());
      }
      end_object();
      return;
    default: null(); return;
  }
}

void TextWriter::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true});
}
void TextWriter::key(std::string_view k) {
  Frame& f = stack_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  if (pretty_) newline_indent();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}
void TextWriter::end_object() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += '}';
}
void TextWriter::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false});
}
void TextWriter::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += ']';
}

ValueWriter::ValueWriter() = default;
ValueWriter::~ValueWriter() = default;

template <class V>
void ValueWriter::put(V&& v) {
  if (stack_.empty()) {
    root_ = std::make_unique<Json>(std::forward<V>(v));
    return;
  }
  Json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::forward<V>(v));
  } else {
    top[key_] = std::forward<V>(v);
  }
}

void ValueWriter::null() { put(Json(nullptr)); }
void ValueWriter::boolean(bool v) { put(Json(v)); }
void ValueWriter::u64(std::uint64_t v) { put(Json(v)); }
void ValueWriter::i64(std::int64_t v) { put(v >= 0 ? Json(static_cast<std::uint64_t>(v)) : Json(v)); }
void ValueWriter::f64(double v) { put(std::isfinite(v) ? Json(v) : Json(nullptr)); }
void ValueWriter::f32(float v) {
  if (!std::isfinite(v)) {
    put(Json(nullptr));
    return;
  }
  // Through the shortest text, so the stored double prints like the float.
  const std::string t = format_f32(v);
  double d = 0;
  std::from_chars(t.data(), t.data() + t.size(), d);
  put(Json(d));
}
void ValueWriter::string(std::string_view v) { put(Json(std::string(v))); }
void ValueWriter::raw(const Json& v) { put(Json(v)); }

void ValueWriter::begin_object() {
  put(Json::object());
  Json* made = stack_.empty() ? root_.get() : (stack_.back()->is_array() ? &stack_.back()->back() : &(*stack_.back())[key_]);
  stack_.push_back(made);
}
void ValueWriter::key(std::string_view k) { key_ = std::string(k); }
void ValueWriter::end_object() { stack_.pop_back(); }
void ValueWriter::begin_array() {
  put(Json::array());
  Json* made = stack_.empty() ? root_.get() : (stack_.back()->is_array() ? &stack_.back()->back() : &(*stack_.back())[key_]);
  stack_.push_back(made);
}
void ValueWriter::end_array() { stack_.pop_back(); }

Json ValueWriter::take() { return root_ ? std::move(*root_) : Json(); }

std::string dump(const Json& v, Style style) {
  TextWriter w(style);
  w.raw(v);
  return w.take();
}

}  // namespace sjson
