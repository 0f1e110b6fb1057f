#pragma once

#include <string>
#include <string_view>

#include "sjson/codec.hpp"

// Reading JSON text with the place of a failure: the path of the offending
// value and whether the text itself was malformed, for callers that word
// those cases differently.
namespace sjson {

// After a failed read from a text source: the path of the value where the
// error arose, object keys joined with "." and array positions as "[n]"
// ("tasks[2].status"); empty at the top level.
std::string text_source_failed_path(const Source& s);
// True when the read failed on malformed text rather than on a value that
// does not fit the type read.
bool text_source_failed_on_syntax(const Source& s);

struct TracedError {
  Error error;
  std::string path;
  bool syntax = false;
};

// As from_text, with the place of a failure.
template <class T>
tl::expected<T, TracedError> from_text_traced(std::string_view text) {
  auto src = make_text_source(text);
  T out{};
  Status st = Codec<T>::read(*src, out);
  if (st) st = finish_text_source(*src);
  if (!st) return tl::unexpected(TracedError{st.error(), text_source_failed_path(*src), text_source_failed_on_syntax(*src)});
  return out;
}

}  // namespace sjson
