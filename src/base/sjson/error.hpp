#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// Errors of the strict JSON reader. Texts follow one fixed convention
// ("missing field `x`", "invalid type: null, expected a string", ...) because
// callers show them and tests compare them byte for byte.
namespace sjson {

struct Error {
  std::string message;
  // 0 when the error carries no position (reads from a parsed value, or an
  // error not yet placed by the text reader).
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, with " at line L column C" when it has a position.
  std::string text() const;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

// What was found where something else was expected.
struct Unexpected {
  enum class Kind { Bool, Unsigned, Signed, Float, Str, Null, Seq, Map, Unit };
  explicit Unexpected(Kind k) : kind(k) {}
  Kind kind;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;

  static Unexpected boolean(bool v) { Unexpected x{Kind::Bool}; x.b = v; return x; }
  static Unexpected unsigned_int(std::uint64_t v) { Unexpected x{Kind::Unsigned}; x.u = v; return x; }
  static Unexpected signed_int(std::int64_t v) { Unexpected x{Kind::Signed}; x.i = v; return x; }
  static Unexpected floating(double v) { Unexpected x{Kind::Float}; x.f = v; return x; }
  static Unexpected str(std::string v) { Unexpected x{Kind::Str}; x.s = std::move(v); return x; }
  static Unexpected null() { return Unexpected{Kind::Null}; }
  static Unexpected seq() { return Unexpected{Kind::Seq}; }
  static Unexpected map() { return Unexpected{Kind::Map}; }

  std::string describe() const;
};

// Message builders (no position).
Error custom(std::string message);
Error invalid_type(const Unexpected& found, std::string_view expected);
Error invalid_value(const Unexpected& found, std::string_view expected);
Error invalid_length(std::size_t len, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view variant, const std::string_view* names, std::size_t count);

// A text as a debug print shows it: in double quotes, with quotes,
// backslashes, \0 \t \r \n escaped and other invisible characters as \u{hex}.
std::string debug_quote(std::string_view s);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t count);

// Shortest text that reads back as the same number: "0.1", "1.0", "1e300",
// "1.5e-7" (the layout rules of the JSON writer).
std::string format_f64(double v);
std::string format_f32(float v);

}  // namespace sjson
