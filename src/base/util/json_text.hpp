#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace util::json_text {

// The text member `key` of a JSON object; empty when `obj` is not an object,
// has no such member, or holds something other than text there.
template <typename Json>
std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

}  // namespace util::json_text
