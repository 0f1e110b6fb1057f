#include "structured.hpp"

#include <map>
#include <optional>
#include <shared_mutex>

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

StructuredPane::StructuredPane(std::string agent_id, agent_pty::AgentInjectHandle handle)
    : agent_id_(std::move(agent_id)), handle_(std::move(handle)) {}

StructuredPane::StructuredPane(StructuredPane&& other) noexcept
    : agent_id_(std::move(other.agent_id_)), handle_(std::move(other.handle_)) {
  other.handle_.reset();
}

StructuredPane& StructuredPane::operator=(StructuredPane&& other) noexcept {
  if (this != &other) {
    if (handle_) agent_pty::unregister_pane(agent_id_, handle_->created_at());
    agent_id_ = std::move(other.agent_id_);
    handle_ = std::move(other.handle_);
    other.handle_.reset();
  }
  return *this;
}

StructuredPane::~StructuredPane() {
  if (handle_) agent_pty::unregister_pane(agent_id_, handle_->created_at());
}

std::string StructuredPane::screen_text() const { return {}; }

}  // namespace structured
