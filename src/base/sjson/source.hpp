#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "sjson/error.hpp"

// The reading side of the strict JSON framework: a source of one JSON value,
// either JSON text (with positions) or an already parsed value. Type readers
// (codec.hpp) ask the source for what they expect; the source reports the
// mismatch with the shared error texts.
namespace sjson {

// Non-owning reference to a callable, for callbacks that never outlive the call.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
  FnRef(F&& f) : obj_(const_cast<void*>(static_cast<const void*>(&f))),
                 call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

struct Number {
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  Unexpected unexpected() const;
};

class Source;
struct Content;

// Keys of an object, in document order.
class MapAccess {
 public:
  virtual ~MapAccess() = default;
  // Reads the next key into `key`; false at the end of the object.
  virtual Result<bool> next_key(std::string& key) = 0;
  // Reads the value of the key just read.
  virtual Status value(FnRef<Status(Source&)> read) = 0;
  // Skips the value of the key just read (still checked for well-formed JSON).
  virtual Status skip_value() = 0;
};

// Elements of an array, in order.
class SeqAccess {
 public:
  virtual ~SeqAccess() = default;
  // Reads the next element with `read`; false (and nothing read) at the end.
  virtual Result<bool> next(FnRef<Status(Source&)> read) = 0;
};

// What a compound reader accepts and how it reads each form.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual std::string expecting() const = 0;
  virtual bool accepts_map() const { return false; }
  virtual bool accepts_seq() const { return false; }
  virtual Status visit_map(MapAccess&) { return {}; }
  virtual Status visit_seq(SeqAccess&) { return {}; }
};

class Source {
 public:
  virtual ~Source() = default;

  virtual Result<std::string> read_string(std::string_view expected) = 0;
  virtual Result<bool> read_bool(std::string_view expected) = 0;
  virtual Result<Number> read_number(std::string_view expected) = 0;
  // Consumes a `null` and answers true; answers false (nothing consumed) otherwise.
  virtual Result<bool> read_null() = 0;
  // Any JSON value, kept whole (object keys in the order received).
  virtual Status read_any(nlohmann::ordered_json& out) = 0;
  // Any JSON value, buffered with repeated keys kept (see content.hpp).
  virtual Status read_content(Content& out) = 0;
  // An object or array handed to the visitor; anything else is a type error.
  virtual Status read_compound(Visitor& visitor) = 0;
  // A unit variant: a string naming it, or an object whose only key names it
  // and holds null. Answers the index into `names`.
  virtual Result<std::size_t> read_variant(std::span<const std::string_view> names) = 0;

  // Places an error found by a type reader at the current point (text only).
  virtual Error locate(Error e) = 0;
};

// Reading from JSON text. The text must hold one value and nothing after it
// but white space. Errors carry " at line L column C".
class TextSource;
// Reading from a parsed value. Errors carry no position.
class ValueSource;

std::unique_ptr<Source> make_text_source(std::string_view text);
// Checks that only white space follows the value just read.
Status finish_text_source(Source& s);
// The value must outlive the source.
std::unique_ptr<Source> make_value_source(const nlohmann::ordered_json& value);

}  // namespace sjson
