#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Removes secrets from text before it is logged, shown, stored or sent.
// Every recognised secret becomes a bracketed marker naming what was removed;
// everything else is copied byte for byte.
namespace core::redact {

// Secrets replaced by markers; a secret hidden by zero-width characters is
// found too (the result then has those characters stripped). Never fails.
std::string scrub(std::string_view text);

// One application of the five rule passes (PEM blocks, tokens, environment
// assignments, labelled values, URL user information), in that order.
std::string scrub_rules(std::string_view text);

// The text without its zero-width characters (code points from U+00A0 up
// whose terminal display width is zero).
std::string strip_zero_width(std::string_view text);

// True for code points that strip_zero_width removes.
bool is_zero_width(char32_t c);

struct ValueSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view marker;
};

// Extent of a labelled value that runs to the end of its line (trailing
// blanks excluded); 'quote' (0 for none) also ends it.
std::optional<ValueSpan> anchored_value_span(std::string_view text, std::size_t value_start, char quote = 0);

// Extent of a labelled value in a query-like context: up to the first
// delimiter (blank, quote, '#', '&', '<', '>', backquote) or the end.
std::optional<ValueSpan> delimited_value_span(std::string_view text, std::size_t value_start);

// Values that are never secrets ("none", "<placeholder>", "true", ...).
bool is_non_secret_literal(std::string_view value);

// ASCII letters and digits only, lower-cased: "X-Api-Key" -> "xapikey".
std::string normalize_label(std::string_view label);

}  // namespace core::redact
