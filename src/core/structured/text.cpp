#include "structured/text.hpp"

namespace structured {

using Json = nlohmann::ordered_json;

std::string flatten_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return {};
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::array: {
      std::string out;
      bool first = true;
      for (const auto& e : value) {
        std::string t = flatten_text(e);
        if (t.empty()) continue;
        if (!first) out.push_back('\n');
        out += t;
        first = false;
      }
      return out;
    }
    case Json::value_t::object: {
      for (const char* key : {"text", "content", "message", "output", "title", "name"}) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        std::string t = flatten_text(*it);
        if (!t.empty()) return t;
      }
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    default:
      return value.dump();
  }
}

std::optional<std::string> value_string(const Json& value, const std::vector<std::vector<std::string>>& paths) {
  for (const auto& path : paths) {
    const Json* at = &value;
    bool found = true;
    for (const auto& key : path) {
      if (!at->is_object()) {
        found = false;
        break;
      }
      auto it = at->find(key);
      if (it == at->end()) {
        found = false;
        break;
      }
      at = &*it;
    }
    if (!found) continue;
    if (at->is_string()) return at->get<std::string>();
    if (at->is_number()) return at->dump();
  }
  return std::nullopt;
}

}  // namespace structured
