#include "sjson/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/utf8.hpp"

namespace sjson {

std::string Error::text() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Characters a debug print shows by their code point: controls, invisible
// format characters and combining marks (which would fuse with the quote).
bool shown_as_code(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad || (c >= 0x300 && c <= 0x36f) ||
         (c >= 0x1ab0 && c <= 0x1aff) || (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x20d0 && c <= 0x20ff) ||
         (c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xfe20 && c <= 0xfe2f) || c == 0xfeff;
}

}  // namespace

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = util::utf8::next(s, i);
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (shown_as_code(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          util::utf8::append(out, c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Lays out the shortest digits: plain notation for moderate exponents,
// scientific ("1e30", "1.5e-7") otherwise; integral values keep ".0".
std::string layout(bool negative, std::string_view digits, int exp10, int plain_max) {
  // value = 0.d1d2d3... * 10^kk, i.e. digits * 10^k with k = kk - len.
  const int len = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  const int k = kk - len;
  std::string out = negative ? "-" : "";
  if (0 <= k && kk <= plain_max) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= plain_max) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (len == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

template <class F>
std::string format_float(F v, int plain_max) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const bool negative = std::signbit(v);
  if (v == 0) return negative ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, negative ? -v : v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is "d[.ddd]e[+-]xx"
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  return layout(negative, digits, exp10, plain_max);
}

}  // namespace

std::string format_f64(double v) { return format_float(v, 16); }
std::string format_f32(float v) { return format_float(v, 13); }

std::string Unexpected::describe() const {
  switch (kind) {
    case Kind::Bool: return std::string("boolean `") + (b ? "true" : "false") + "`";
    case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: return "floating point `" + format_f64(f) + "`";
    case Kind::Str: return "string " + debug_quote(s);
    case Kind::Null: return "null";
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
    case Kind::Unit: return "unit value";
  }
  return "value";
}

Error custom(std::string message) { return Error{std::move(message)}; }

Error invalid_type(const Unexpected& found, std::string_view expected) {
  return custom("invalid type: " + found.describe() + ", expected " + std::string(expected));
}

Error invalid_value(const Unexpected& found, std::string_view expected) {
  return custom("invalid value: " + found.describe() + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t len, std::string_view expected) {
  return custom("invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return custom("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return custom("duplicate field `" + std::string(key) + "`"); }

std::string one_of(const std::string_view* names, std::size_t count) {
  if (count == 1) return "`" + std::string(names[0]) + "`";
  if (count == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

Error unknown_variant(std::string_view variant, const std::string_view* names, std::size_t count) {
  if (count == 0) return custom("unknown variant `" + std::string(variant) + "`, there are no variants");
  return custom("unknown variant `" + std::string(variant) + "`, expected " + one_of(names, count));
}

}  // namespace sjson
