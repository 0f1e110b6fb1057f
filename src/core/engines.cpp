#include "core/engines.hpp"

#include <algorithm>
#include <mutex>

namespace core::engines {

using backend::engine_driver::BuiltinEngineId;

std::string effective_default_model(BuiltinEngineId engine) {
  // Each engine's default candidate; the engines' own model lists and
  // configured defaults refine this once their readers exist.
  switch (engine.value()) {
    case BuiltinEngineId::ClaudeCode: return "opus";
    case BuiltinEngineId::OpenCode: return "lmstudio/qwen/qwen3.6-35b-a3b";
    case BuiltinEngineId::Codex: return "gpt-5.6-sol";
    case BuiltinEngineId::KimiCode: return "kimi-code/k3";
    case BuiltinEngineId::Grok: return "grok-4.6";
    case BuiltinEngineId::Antigravity: return "";
    case BuiltinEngineId::Muse: return "muse-spark-1.3";
  }
  return "";
}

std::optional<EffortProfile> kimi_model_effort_profile(const std::string& model_id) {
  // The managed Kimi models; only "kimi-code/k3" declares efforts.
  if (model_id != "kimi-code/k3") return std::nullopt;
  EffortProfile p;
  p.efforts = {"low", "high", "max"};
  p.default_effort = "high";
  return p;
}

namespace {

struct ModelSlot {
  std::mutex mu;
  std::vector<nlohmann::ordered_json> list;
};

ModelSlot& opencode_slot() {
  static ModelSlot s;
  return s;
}

}  // namespace

std::vector<nlohmann::ordered_json> opencode_live_models() {
  auto& s = opencode_slot();
  std::lock_guard lock(s.mu);
  return s.list;
}

void store_opencode_models(std::vector<nlohmann::ordered_json> models) {
  auto& s = opencode_slot();
  std::lock_guard lock(s.mu);
  s.list = std::move(models);
}

std::optional<nlohmann::ordered_json> opencode_variant_options(const std::string& model_id, const std::string& effort) {
  for (const auto& m : opencode_live_models()) {
    auto id = m.find("id");
    if (!m.is_object() || id == m.end() || !id->is_string() || id->get<std::string>() != model_id) continue;
    auto v = m.find("variants");
    if (v == m.end() || !v->is_object()) return std::nullopt;
    auto o = v->find(effort);
    if (o == v->end() || !o->is_object()) return std::nullopt;
    return *o;
  }
  return std::nullopt;
}

nlohmann::ordered_json engines_catalogue() {
  using backend::engine_driver::BuiltinEngineId;
  nlohmann::ordered_json engines = nlohmann::ordered_json::object();
  for (BuiltinEngineId id : {BuiltinEngineId::ClaudeCode, BuiltinEngineId::OpenCode, BuiltinEngineId::Codex,
                             BuiltinEngineId::KimiCode, BuiltinEngineId::Grok, BuiltinEngineId::Antigravity,
                             BuiltinEngineId::Muse}) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["available"] = backend::engine_driver::engine_installed(id);
    engines[std::string(id.id())] = std::move(entry);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["engines"] = std::move(engines);
  return out;
}

}  // namespace core::engines
