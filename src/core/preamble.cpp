#include "core/preamble.hpp"

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace core::preamble {

std::string agent_engine(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace) {
  auto text = [](const nlohmann::ordered_json& rec, const char* key) -> std::string {
    if (!rec.is_object()) return {};
    auto it = rec.find(key);
    if (it == rec.end() || !it->is_string()) return {};
    return std::string(util::utf8::trim(util::utf8::lossy(it->get<std::string>())));
  };
  if (auto e = text(agent, "engine"); !e.empty()) return e;
  if (auto e = text(workspace, "engine"); !e.empty()) return e;
  return "claude-code";
}

}  // namespace core::preamble
