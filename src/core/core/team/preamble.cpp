#include "core/team/preamble.hpp"

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"
#include "util/utf8.hpp"

namespace core::preamble {

using Json = nlohmann::ordered_json;

namespace {

std::string text(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string agent_cwd(const Json& agent, const Json& workspace) {
  std::string own(util::utf8::trim(text(agent, "cwd")));
  if (!own.empty()) return own;
  return text(workspace, "path");
}

std::string agent_engine(const Json& agent, const Json& workspace) {
  std::string own(util::utf8::trim(text(agent, "engine")));
  if (!own.empty()) return own;
  std::string ws = text(workspace, "engine");
  if (!util::utf8::trim(ws).empty()) return ws;
  return "claude-code";
}

std::optional<std::string> build_preamble(const store::RawState& state, const std::string& agent_id) {
  auto it = state.agents.find(agent_id);
  if (it == state.agents.end()) return std::nullopt;
  // The team briefing paragraphs are not part of this build: a known agent
  // starts with an empty preamble.
  return std::string();
}

}  // namespace core::preamble
