// Reading JSON text with the position rules callers rely on: line counted
// from 1, column = bytes consumed on the current line; syntax errors are
// placed where they are met, type errors after the offending scalar (before
// an offending array or object), record errors after the record's close.
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "sjson/content.hpp"
#include "sjson/depth.hpp"
#include "sjson/source.hpp"
#include "sjson/traced.hpp"
#include "util/utf8.hpp"

namespace sjson {
namespace {


enum class Code {
  EofList, EofObject, EofString, EofValue, ExpectedColon, ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd, ExpectedIdent, ExpectedValue, InvalidEscape, InvalidNumber,
  NumberOutOfRange, InvalidUnicode, ControlChar, KeyMustBeString, LoneSurrogate, TrailingComma,
  TrailingCharacters, UnexpectedEndOfHexEscape, RecursionLimit,
};

const char* code_text(Code c) {
  switch (c) {
    case Code::EofList: return "EOF while parsing a list";
    case Code::EofObject: return "EOF while parsing an object";
    case Code::EofString: return "EOF while parsing a string";
    case Code::EofValue: return "EOF while parsing a value";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::ExpectedIdent: return "expected ident";
    case Code::ExpectedValue: return "expected value";
    case Code::InvalidEscape: return "invalid escape";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::InvalidUnicode: return "invalid unicode code point";
    case Code::ControlChar: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeString: return "key must be a string";
    case Code::LoneSurrogate: return "lone leading surrogate in hex escape";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::RecursionLimit: return "recursion limit exceeded";
  }
  return "error";
}

class Text final : public Source {
 public:
  explicit Text(std::string_view text) : s_(text) {}

  // ---- positions ----
  Error at(std::size_t index, Error e) const {
    if (e.has_position()) return e;
    std::size_t start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index && k < s_.size(); ++k)
      if (s_[k] == '\n') {
        ++line;
        start = k + 1;
      }
    e.line = line;
    e.column = index - start;
    return e;
  }
  // Malformed text: reading stops at the first such error.
  Error syntax(Code c) const {
    syntax_failed_ = true;
    return custom(code_text(c));
  }
  Error error(Code c) const { return at(i_, syntax(c)); }
  Error peek_error(Code c) const { return at(std::min(s_.size(), i_ + 1), syntax(c)); }
  Error locate(Error e) override { return at(i_, std::move(e)); }

  // ---- low-level ----
  bool eof() const { return i_ >= s_.size(); }
  int peek() const { return eof() ? -1 : static_cast<unsigned char>(s_[i_]); }
  void eat() { ++i_; }
  int parse_ws() {
    while (!eof()) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        ++i_;
      else
        break;
    }
    return peek();
  }

  Status parse_ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (eof()) return tl::unexpected(error(Code::EofValue));
      char c = s_[i_++];
      if (c != *p) return tl::unexpected(error(Code::ExpectedIdent));
    }
    return {};
  }

  // ---- strings ----
  Result<std::uint16_t> hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return tl::unexpected(error(Code::EofString));
    }
    std::uint16_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) ok = false;
      v = static_cast<std::uint16_t>(v * 16 + (d < 0 ? 0 : d));
    }
    i_ += 4;
    if (!ok) return tl::unexpected(error(Code::InvalidEscape));
    return v;
  }

  Status parse_escape(std::string& out) {
    if (eof()) return tl::unexpected(error(Code::EofString));
    char c = s_[i_++];
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return tl::unexpected(error(Code::InvalidEscape));
    }
    auto n = hex4();
    if (!n) return tl::unexpected(n.error());
    if (*n >= 0xDC00 && *n <= 0xDFFF) return tl::unexpected(error(Code::LoneSurrogate));
    if (*n < 0xD800 || *n > 0xDBFF) {
      util::utf8::append(out, *n);
      return {};
    }
    std::uint16_t n1 = *n;
    if (eof()) return tl::unexpected(error(Code::EofString));
    if (s_[i_] != '\\') {
      ++i_;
      return tl::unexpected(error(Code::UnexpectedEndOfHexEscape));
    }
    ++i_;
    if (eof()) return tl::unexpected(error(Code::EofString));
    if (s_[i_] != 'u') {
      ++i_;
      return tl::unexpected(error(Code::UnexpectedEndOfHexEscape));
    }
    ++i_;
    auto n2 = hex4();
    if (!n2) return tl::unexpected(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return tl::unexpected(error(Code::LoneSurrogate));
    char32_t cp = ((static_cast<char32_t>(n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
    util::utf8::append(out, cp);
    return {};
  }

  // After the opening quote.
  Result<std::string> parse_str() {
    std::string out;
    std::size_t start = i_;
    for (;;) {
      while (!eof() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
      if (eof()) return tl::unexpected(error(Code::EofString));
      char c = s_[i_];
      if (c == '"') {
        out.append(s_.substr(start, i_ - start));
        ++i_;
        if (!util::utf8::valid(out)) return tl::unexpected(error(Code::InvalidUnicode));
        return out;
      }
      if (c == '\\') {
        out.append(s_.substr(start, i_ - start));
        ++i_;
        if (auto st = parse_escape(out); !st) return tl::unexpected(st.error());
        start = i_;
        continue;
      }
      ++i_;
      return tl::unexpected(error(Code::ControlChar));
    }
  }

  Status ignore_str() {
    for (;;) {
      while (!eof() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
      if (eof()) return tl::unexpected(error(Code::EofString));
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c != '\\') return tl::unexpected(error(Code::ControlChar));
      ++i_;
      if (eof()) return tl::unexpected(error(Code::EofString));
      char e = s_[i_++];
      if (e == 'u') {
        auto h = hex4();
        if (!h) return tl::unexpected(h.error());
      } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
        return tl::unexpected(error(Code::InvalidEscape));
      }
    }
  }

  // ---- numbers ----
  static bool digit(int c) { return c >= '0' && c <= '9'; }

  Result<double> to_f64(std::size_t start) {
    double v = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + i_, v);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is an error.
      std::string t(s_.substr(start, i_ - start));
      v = std::strtod(t.c_str(), nullptr);
    }
    if (std::isinf(v)) return tl::unexpected(error(Code::NumberOutOfRange));
    return v;
  }

  // At '-' or a digit.
  Result<Number> parse_number() {
    std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      eat();
    }
    if (eof()) return tl::unexpected(error(Code::EofValue));
    char c = s_[i_++];
    std::uint64_t sig = 0;
    bool overflow = false;
    if (c == '0') {
      if (digit(peek())) return tl::unexpected(peek_error(Code::InvalidNumber));
    } else if (c >= '1' && c <= '9') {
      sig = static_cast<std::uint64_t>(c - '0');
      while (digit(peek())) {
        std::uint64_t d = static_cast<std::uint64_t>(peek() - '0');
        if (!overflow && (sig > (UINT64_MAX - d) / 10)) overflow = true;
        if (!overflow) sig = sig * 10 + d;
        eat();
      }
    } else {
      return tl::unexpected(error(Code::InvalidNumber));
    }
    bool is_float = overflow;
    if (peek() == '.') {
      eat();
      if (!digit(peek())) return tl::unexpected(peek_error(eof() ? Code::EofValue : Code::InvalidNumber));
      while (digit(peek())) eat();
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      if (eof()) return tl::unexpected(error(Code::EofValue));
      char d = s_[i_++];
      if (!digit(d)) return tl::unexpected(error(Code::InvalidNumber));
      while (digit(peek())) eat();
      is_float = true;
    }
    Number n;
    if (is_float) {
      auto f = to_f64(start);
      if (!f) return tl::unexpected(f.error());
      n.kind = Number::Kind::F64;
      n.f = *f;
    } else if (!negative) {
      n.kind = Number::Kind::U64;
      n.u = sig;
    } else if (sig == 0 || sig > static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // "-0" and integers below the signed range read as floats.
      n.kind = Number::Kind::F64;
      n.f = -static_cast<double>(sig);
    } else {
      n.kind = Number::Kind::I64;
      n.i = static_cast<std::int64_t>(0 - sig);
    }
    return n;
  }

  // ---- type errors ----
  // Describes the value ahead for a type error: scalars are consumed first,
  // arrays and objects are not.
  Error peek_invalid_type(std::string_view expected) {
    Unexpected u = Unexpected::null();
    switch (peek()) {
      case 'n': {
        eat();
        if (auto st = parse_ident("ull"); !st) return st.error();
        u = Unexpected::null();
        break;
      }
      case 't': {
        eat();
        if (auto st = parse_ident("rue"); !st) return st.error();
        u = Unexpected::boolean(true);
        break;
      }
      case 'f': {
        eat();
        if (auto st = parse_ident("alse"); !st) return st.error();
        u = Unexpected::boolean(false);
        break;
      }
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        auto n = parse_number();
        if (!n) return n.error();
        u = n->unexpected();
        break;
      }
      case '"': {
        eat();
        auto s = parse_str();
        if (!s) return s.error();
        u = Unexpected::str(std::move(*s));
        break;
      }
      case '[': u = Unexpected::seq(); break;
      case '{': u = Unexpected::map(); break;
      default: return peek_error(Code::ExpectedValue);
    }
    return locate(invalid_type(u, expected));
  }

  // ---- Source ----
  Result<std::string> read_string(std::string_view expected) override {
    int c = parse_ws();
    if (c < 0) return tl::unexpected(peek_error(Code::EofValue));
    if (c != '"') return tl::unexpected(peek_invalid_type(expected));
    eat();
    return parse_str();
  }

  Result<bool> read_bool(std::string_view expected) override {
    int c = parse_ws();
    if (c < 0) return tl::unexpected(peek_error(Code::EofValue));
    if (c == 't') {
      eat();
      if (auto st = parse_ident("rue"); !st) return tl::unexpected(st.error());
      return true;
    }
    if (c == 'f') {
      eat();
      if (auto st = parse_ident("alse"); !st) return tl::unexpected(st.error());
      return false;
    }
    return tl::unexpected(peek_invalid_type(expected));
  }

  Result<Number> read_number(std::string_view expected) override {
    int c = parse_ws();
    if (c < 0) return tl::unexpected(peek_error(Code::EofValue));
    if (c == '-' || digit(c)) return parse_number();
    return tl::unexpected(peek_invalid_type(expected));
  }

  Result<bool> read_null() override {
    if (parse_ws() != 'n') return false;
    eat();
    if (auto st = parse_ident("ull"); !st) return tl::unexpected(st.error());
    return true;
  }

  Status enter() {
    if (--depth_ == 0) return tl::unexpected(peek_error(Code::RecursionLimit));
    return {};
  }

  // After a compound's visitor: consume the closing bracket where it is.
  Status end_seq() {
    int c = parse_ws();
    if (c == ']') {
      eat();
      return {};
    }
    if (c == ',') {
      eat();
      if (parse_ws() == ']') return tl::unexpected(peek_error(Code::TrailingComma));
      return tl::unexpected(peek_error(Code::TrailingCharacters));
    }
    if (c < 0) return tl::unexpected(peek_error(Code::EofList));
    return tl::unexpected(peek_error(Code::TrailingCharacters));
  }
  Status end_map() {
    int c = parse_ws();
    if (c == '}') {
      eat();
      return {};
    }
    if (c == ',') return tl::unexpected(peek_error(Code::TrailingComma));
    if (c < 0) return tl::unexpected(peek_error(Code::EofObject));
    return tl::unexpected(peek_error(Code::TrailingCharacters));
  }

  class Seq final : public SeqAccess {
   public:
    explicit Seq(Text& t) : t_(t) {}
    Result<bool> next(FnRef<Status(Source&)> read) override {
      int c = t_.parse_ws();
      if (c == ']') return false;
      if (c < 0) return tl::unexpected(t_.peek_error(Code::EofList));
      if (c == ',' && !first_) {
        t_.eat();
        c = t_.parse_ws();
      } else if (first_) {
        first_ = false;
      } else {
        return tl::unexpected(t_.peek_error(Code::ExpectedListCommaOrEnd));
      }
      if (c == ']') return tl::unexpected(t_.peek_error(Code::TrailingComma));
      if (c < 0) return tl::unexpected(t_.peek_error(Code::EofValue));
      t_.path_.push_back(Segment{true, {}, index_++});
      auto st = t_.traced(read(t_));
      if (!st) return tl::unexpected(st.error());
      return true;
    }

   private:
    Text& t_;
    bool first_ = true;
    std::size_t index_ = 0;
  };

  class Map final : public MapAccess {
   public:
    explicit Map(Text& t) : t_(t) {}
    Result<bool> next_key(std::string& key) override {
      int c = t_.parse_ws();
      if (c == '}') return false;
      if (c < 0) return tl::unexpected(t_.peek_error(Code::EofObject));
      if (c == ',' && !first_) {
        t_.eat();
        c = t_.parse_ws();
      } else if (first_) {
        first_ = false;
      } else {
        return tl::unexpected(t_.peek_error(Code::ExpectedObjectCommaOrEnd));
      }
      if (c == '"') {
        t_.eat();
        auto s = t_.parse_str();
        if (!s) return tl::unexpected(s.error());
        key = std::move(*s);
        key_ = key;
        return true;
      }
      if (c == '}') return tl::unexpected(t_.peek_error(Code::TrailingComma));
      if (c < 0) return tl::unexpected(t_.peek_error(Code::EofValue));
      return tl::unexpected(t_.peek_error(Code::KeyMustBeString));
    }
    Status colon() {
      int c = t_.parse_ws();
      if (c == ':') {
        t_.eat();
        return {};
      }
      if (c < 0) return tl::unexpected(t_.peek_error(Code::EofObject));
      return tl::unexpected(t_.peek_error(Code::ExpectedColon));
    }
    Status value(FnRef<Status(Source&)> read) override {
      if (auto st = colon(); !st) return st;
      t_.path_.push_back(Segment{false, key_, 0});
      return t_.traced(read(t_));
    }
    Status skip_value() override {
      if (auto st = colon(); !st) return st;
      t_.path_.push_back(Segment{false, key_, 0});
      return t_.traced(t_.ignore_value());
    }

   private:
    Text& t_;
    bool first_ = true;
    std::string key_;
  };

  Status read_compound(Visitor& v) override {
    int c = parse_ws();
    if (c < 0) return tl::unexpected(peek_error(Code::EofValue));
    if ((c == '[' && v.accepts_seq()) || (c == '{' && v.accepts_map())) {
      if (auto st = enter(); !st) return st;
      eat();
      Status ret;
      Status end;
      if (c == '[') {
        Seq seq(*this);
        ret = v.visit_seq(seq);
        end = end_seq();
      } else {
        Map map(*this);
        ret = v.visit_map(map);
        end = end_map();
      }
      ++depth_;
      if (!ret) return tl::unexpected(locate(ret.error()));
      if (!end) return tl::unexpected(locate(end.error()));
      return {};
    }
    return tl::unexpected(peek_invalid_type(v.expecting()));
  }

  Result<std::size_t> find_variant(std::span<const std::string_view> names) {
    auto s = read_string("variant identifier");
    if (!s) return tl::unexpected(s.error());
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == *s) return k;
    return tl::unexpected(locate(unknown_variant(*s, names.data(), names.size())));
  }

  Result<std::size_t> read_variant(std::span<const std::string_view> names) override {
    int c = parse_ws();
    if (c == '"') return find_variant(names);
    if (c == '{') {
      if (auto st = enter(); !st) return tl::unexpected(st.error());
      eat();
      auto k = find_variant(names);
      Status st;
      if (k) {
        Map m(*this);
        st = m.colon();
        if (st) {
          // A unit variant's content is null.
          int d = parse_ws();
          if (d < 0) {
            st = tl::unexpected(peek_error(Code::EofValue));
          } else if (d == 'n') {
            eat();
            st = parse_ident("ull");
          } else {
            st = tl::unexpected(peek_invalid_type("unit"));
          }
        }
      }
      ++depth_;
      if (!k) return k;
      if (!st) return tl::unexpected(st.error());
      int e = parse_ws();
      if (e == '}') {
        eat();
        return k;
      }
      if (e < 0) return tl::unexpected(error(Code::EofObject));
      return tl::unexpected(error(Code::ExpectedValue));
    }
    if (c < 0) return tl::unexpected(peek_error(Code::EofValue));
    return tl::unexpected(peek_error(Code::ExpectedValue));
  }

  Status parse_content(Content& out) {
    int c = parse_ws();
    switch (c) {
      case -1: return tl::unexpected(peek_error(Code::EofValue));
      case 'n': eat(); out.kind = Content::Kind::Null; return parse_ident("ull");
      case 't': eat(); out.kind = Content::Kind::Bool; out.b = true; return parse_ident("rue");
      case 'f': eat(); out.kind = Content::Kind::Bool; out.b = false; return parse_ident("alse");
      case '"': {
        eat();
        auto s = parse_str();
        if (!s) return tl::unexpected(s.error());
        out.kind = Content::Kind::String;
        out.s = std::move(*s);
        return {};
      }
      case '[': {
        if (auto st = enter(); !st) return st;
        eat();
        out.kind = Content::Kind::Seq;
        Seq seq(*this);
        Status ret;
        for (;;) {
          Content item;
          auto more = seq.next([&](Source&) { return parse_content(item); });
          if (!more) {
            ret = tl::unexpected(more.error());
            break;
          }
          if (!*more) break;
          out.seq.push_back(std::move(item));
        }
        Status end = end_seq();
        ++depth_;
        if (!ret) return ret;
        return end;
      }
      case '{': {
        if (auto st = enter(); !st) return st;
        eat();
        out.kind = Content::Kind::Map;
        Map map(*this);
        Status ret;
        std::string key;
        for (;;) {
          auto more = map.next_key(key);
          if (!more) {
            ret = tl::unexpected(more.error());
            break;
          }
          if (!*more) break;
          Content item;
          if (auto st = map.value([&](Source&) { return parse_content(item); }); !st) {
            ret = st;
            break;
          }
          out.map.emplace_back(key, std::move(item));
        }
        Status end = end_map();
        ++depth_;
        if (!ret) return ret;
        return end;
      }
      default:
        if (c == '-' || digit(c)) {
          auto n = parse_number();
          if (!n) return tl::unexpected(n.error());
          out.kind = Content::Kind::Number;
          out.n = *n;
          return {};
        }
        return tl::unexpected(peek_error(Code::ExpectedValue));
    }
  }

  Status read_content(Content& out) override { return parse_content(out); }

  // A repeated key keeps its first place and its last value.
  Status read_any(nlohmann::ordered_json& out) override {
    Content c;
    if (auto st = parse_content(c); !st) return st;
    out = to_json(c);
    return {};
  }

  // Skips one value, checking it is well-formed; nesting is not limited here.
  Status ignore_value() {
    std::vector<char> stack;
    for (;;) {
      int c = parse_ws();
      bool opened = false;
      switch (c) {
        case -1: return tl::unexpected(peek_error(Code::EofValue));
        case 'n': eat(); if (auto st = parse_ident("ull"); !st) return st; break;
        case 't': eat(); if (auto st = parse_ident("rue"); !st) return st; break;
        case 'f': eat(); if (auto st = parse_ident("alse"); !st) return st; break;
        case '"': eat(); if (auto st = ignore_str(); !st) return st; break;
        case '[': case '{':
          eat();
          stack.push_back(static_cast<char>(c));
          opened = true;
          break;
        default:
          if (c == '-' || digit(c)) {
            if (auto n = parse_number(); !n) return tl::unexpected(n.error());
            break;
          }
          return tl::unexpected(peek_error(Code::ExpectedValue));
      }
      if (stack.empty()) return {};
      bool accept_comma = !opened;
      // Close finished containers; stop at a comma or the next element.
      for (;;) {
        char frame = stack.back();
        int d = parse_ws();
        if (d == ',' && accept_comma) {
          eat();
          break;
        }
        if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
          eat();
          stack.pop_back();
          if (stack.empty()) return {};
          accept_comma = true;
          continue;
        }
        if (d < 0) return tl::unexpected(peek_error(frame == '[' ? Code::EofList : Code::EofObject));
        if (accept_comma)
          return tl::unexpected(peek_error(frame == '[' ? Code::ExpectedListCommaOrEnd : Code::ExpectedObjectCommaOrEnd));
        break;
      }
      if (stack.back() == '{') {
        int d = parse_ws();
        if (d == '"') {
          eat();
        } else if (d < 0) {
          return tl::unexpected(peek_error(Code::EofObject));
        } else {
          return tl::unexpected(peek_error(Code::KeyMustBeString));
        }
        if (auto st = ignore_str(); !st) return st;
        d = parse_ws();
        if (d == ':') {
          eat();
        } else if (d < 0) {
          return tl::unexpected(peek_error(Code::EofObject));
        } else {
          return tl::unexpected(peek_error(Code::ExpectedColon));
        }
      }
    }
  }

  Status finish() {
    if (parse_ws() >= 0) return tl::unexpected(peek_error(Code::TrailingCharacters));
    return {};
  }

  bool syntax_failed() const { return syntax_failed_; }

  // The path of the value where the first error arose ("" at the top).
  std::string failed_path() const {
    std::string out;
    for (const auto& seg : failed_) {
      if (seg.index) {
        out += "[" + std::to_string(seg.n) + "]";
      } else {
        if (!out.empty()) out += '.';
        out += seg.key;
      }
    }
    return out;
  }

 private:
  struct Segment {
    bool index;
    std::string key;
    std::size_t n;
  };
  // Pops the segment pushed for the value just read; the innermost value
  // that failed keeps its path.
  Status traced(Status st) {
    if (!st && !failed_set_) {
      failed_ = path_;
      failed_set_ = true;
    }
    path_.pop_back();
    return st;
  }
  std::vector<Segment> path_;
  std::vector<Segment> failed_;
  bool failed_set_ = false;
  mutable bool syntax_failed_ = false;
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = kMaxDepth;
};

}  // namespace

Unexpected Number::unexpected() const {
  switch (kind) {
    case Kind::U64: return Unexpected::unsigned_int(u);
    case Kind::I64: return Unexpected::signed_int(i);
    case Kind::F64: break;
  }
  return Unexpected::floating(f);
}

std::unique_ptr<Source> make_text_source(std::string_view text) { return std::make_unique<Text>(text); }

Status finish_text_source(Source& s) { return static_cast<Text&>(s).finish(); }

std::string text_source_failed_path(const Source& s) { return static_cast<const Text&>(s).failed_path(); }

bool text_source_failed_on_syntax(const Source& s) { return static_cast<const Text&>(s).syntax_failed(); }

}  // namespace sjson
