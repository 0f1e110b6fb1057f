#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/app_state.hpp"
#include "panes/pane.hpp"

// Launch settings changed under a running agent: applied live where its
// structured pane can take them, otherwise offered as a restart on its card.
namespace browser {

// The last seen control values of one agent, trimmed.
struct ControlSnapshot {
  std::string engine, model, effort, speed, permission_mode, engine_mode, browser_mode, role, specialty, tier;

  static ControlSnapshot of(const model::Agent& agent);
  // The ten fields in comparison order: field name, label, value.
  struct Field {
    std::string_view name;
    std::string_view label;
    const std::string* value;
  };
  std::array<Field, 10> fields() const;
  bool operator==(const ControlSnapshot&) const = default;
};

struct RestartOffer {
  std::string summary;  // "{label} → {value}"
  bool engine_changed = false;
  bool operator==(const RestartOffer&) const = default;
};

// One frame's comparison for the agents of the selected workspace. Every
// changed field a structured pane takes live is applied; the first one it
// does not take (the engine never is) becomes the agent's restart offer.
void update_restart_offers(const model::AppState& state, const std::optional<std::string>& selected_workspace,
                           std::map<std::string, pane::AgentPane>& panes,
                           std::map<std::string, ControlSnapshot>& snapshots,
                           std::map<std::string, RestartOffer>& offers);

}  // namespace browser
