#include "structured.hpp"

#include <map>
#include <optional>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "core/engine_catalog.hpp"
#include "util/utf8.hpp"

namespace structured {

namespace {

using core::engine_catalog::EngineProtocol;

template <class T>
struct Guarded {
  std::shared_mutex mu;
  T value;
};

// Engine key -> how it is driven; none means unknown.
Guarded<std::map<std::string, std::optional<EngineProtocol>>>& catalog_protocols() {
  static auto* m = new Guarded<std::map<std::string, std::optional<EngineProtocol>>>();
  return *m;
}

// Engine key -> the model choices its catalogue entry offers.
Guarded<std::map<std::string, std::vector<SessionOptionChoice>>>& catalog_model_choices() {
  static auto* m = new Guarded<std::map<std::string, std::vector<SessionOptionChoice>>>();
  return *m;
}

std::optional<EngineProtocol> protocol_named(const std::string& name) {
  if (name == "builtin") return EngineProtocol::Builtin;
  if (name == "acp") return EngineProtocol::Acp;
  if (name == "terminal") return EngineProtocol::Terminal;
  return std::nullopt;
}

template <class T>
void swap_in(Guarded<T>& g, T next) {
  {
    std::unique_lock lock(g.mu);
    std::swap(g.value, next);
  }
}

}  // namespace

void install_catalog_protocols(const std::vector<model::EngineInfo>& engines) {
  std::map<std::string, std::vector<SessionOptionChoice>> choices;
  for (const auto& e : engines) {
    std::vector<SessionOptionChoice> list;
    for (const auto& m : e.models) {
      if (util::utf8::trim(m.id).empty()) continue;
      list.push_back({m.id, util::utf8::trim(m.label).empty() ? m.id : m.label});
    }
    choices[e.id] = std::move(list);
  }
  swap_in(catalog_model_choices(), std::move(choices));

  std::map<std::string, std::optional<EngineProtocol>> protocols;
  for (const auto& e : engines) protocols[e.id] = protocol_named(e.protocol);
  swap_in(catalog_protocols(), std::move(protocols));
}

namespace {

Guarded<RendererOverrides>& active() {
  static auto* g = new Guarded<RendererOverrides>();
  return *g;
}

std::optional<AgentRenderStyle> style_from(const std::string& w) {
  if (w == "terminal") return AgentRenderStyle::Terminal;
  if (w == "power-shell") return AgentRenderStyle::PowerShell;
  if (w == "command-prompt") return AgentRenderStyle::CommandPrompt;
  if (w == "acp") return AgentRenderStyle::Acp;
  if (w == "native") return AgentRenderStyle::Native;
  return std::nullopt;
}

std::optional<TranscriptDetail> detail_from(const std::string& w) {
  if (w == "full") return TranscriptDetail::Full;
  if (w == "condensed") return TranscriptDetail::Condensed;
  return std::nullopt;
}

template <class T, class Word>
bool read_map(const nlohmann::ordered_json& v, const char* key, std::map<std::string, T>& out, Word word) {
  auto it = v.find(key);
  if (it == v.end()) return true;
  if (!it->is_object()) return false;
  for (const auto& [k, w] : it->items()) {
    if (!w.is_string()) return false;
    auto value = word(w.template get<std::string>());
    if (!value) return false;
    out[k] = *value;
  }
  return true;
}

}  // namespace

std::optional<RendererOverrides> RendererOverrides::from_json(const nlohmann::ordered_json& v) {
  if (!v.is_object()) return std::nullopt;
  RendererOverrides o;
  if (!read_map(v, "engines", o.engines, style_from)) return std::nullopt;
  if (!read_map(v, "transcript_details", o.transcript_details, detail_from)) return std::nullopt;
  if (auto it = v.find("timestamps"); it != v.end()) {
    if (!it->is_boolean()) return std::nullopt;
    o.timestamps = it->get<bool>();
  }
  return o;
}

void install_overrides(RendererOverrides overrides) {
  std::unique_lock lock(active().mu);
  active().value = std::move(overrides);
}

RendererOverrides active_overrides() {
  std::shared_lock lock(active().mu);
  return active().value;
}

}  // namespace structured
