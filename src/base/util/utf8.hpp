#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 helpers shared by everything that handles outside text.
namespace util::utf8 {

// True when the bytes are well-formed UTF-8.
bool valid(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid sequence with U+FFFD.
std::string lossy(std::string_view bytes);

// Unicode white space (as in the Unicode White_Space property).
bool is_space(char32_t c);

// Trims Unicode white space at both ends; the input must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Largest index <= at that lies on a character boundary.
std::size_t floor_boundary(std::string_view s, std::size_t at);

// The longest prefix of at most max_bytes that ends on a character boundary.
std::string_view cut(std::string_view s, std::size_t max_bytes);

// Number of Unicode scalar values (the input must be valid UTF-8).
std::size_t char_count(std::string_view s);

// Appends one code point encoded as UTF-8.
void append(std::string& out, char32_t c);

// Decodes the code point at i, advancing i; returns U+FFFD for a bad byte.
char32_t next(std::string_view s, std::size_t& i);

// Full Unicode lower-casing (input read as UTF-8; bad bytes become U+FFFD).
std::string lowercase(std::string_view s);
// Unicode alphabetic or numeric (letters of every script, digits and other
// numerals).
bool is_alnum(char32_t c);

// ASCII-only case folding helpers.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace util::utf8
