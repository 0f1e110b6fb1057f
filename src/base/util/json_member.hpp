#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// Readers of one member of a JSON object that never throw.
namespace util::json_member {

// The text member `key` of a JSON object; empty when `obj` is not an object,
// has no such member, or holds something other than text there.
template <typename Json>
std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

// The whole-number member `key`; 0 when it is missing or not a whole number.
template <typename Json>
std::int64_t whole_number(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) return it->template get<std::int64_t>();
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->template get<std::uint64_t>());
  return 0;
}

}  // namespace util::json_member
