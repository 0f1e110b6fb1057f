#include "browser/control_changes.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace browser {

ControlSnapshot ControlSnapshot::of(const model::Agent& a) {
  auto t = [](const std::string& s) { return std::string(util::utf8::trim(s)); };
  return ControlSnapshot{t(a.engine),          t(a.model),        t(a.effort),       t(a.speed),
                         t(a.permission_mode), t(a.engine_mode),  t(a.browser_mode), t(a.role),
                         t(a.specialty),       t(a.tier)};
}

std::array<ControlSnapshot::Field, 10> ControlSnapshot::fields() const {
  return {{{"engine", "Engine", &engine},
           {"model", "Model", &model},
           {"effort", "Effort", &effort},
           {"speed", "Speed", &speed},
           {"permission_mode", "Permission mode", &permission_mode},
           {"engine_mode", "Mode", &engine_mode},
           {"browser_mode", "Browser", &browser_mode},
           {"role", "Role", &role},
           {"specialty", "Specialty", &specialty},
           {"tier", "Tier", &tier}}};
}

void update_restart_offers(const model::AppState& state, const std::optional<std::string>& selected_workspace,
                           std::map<std::string, pane::AgentPane>& panes,
                           std::map<std::string, ControlSnapshot>& snapshots,
                           std::map<std::string, RestartOffer>& offers) {
  if (!selected_workspace) return;
  for (const auto& agent : state.agents) {
    if (agent.workspace_id != *selected_workspace) continue;
    if (agent.status != "running") {
      snapshots.erase(agent.id);
      offers.erase(agent.id);
      continue;
    }
    ControlSnapshot now = ControlSnapshot::of(agent);
    auto seen = snapshots.find(agent.id);
    if (seen == snapshots.end()) {
      snapshots.emplace(agent.id, std::move(now));
      continue;
    }
    if (seen->second == now) continue;
    structured::StructuredPane* live = nullptr;
    if (auto p = panes.find(agent.id); p != panes.end()) live = p->second.structured();
    // Every changed field is tried, not just the first: a second change
    // made in the same step would otherwise be neither applied nor offered.
    std::optional<RestartOffer> offer;
    const auto before = seen->second.fields();
    const auto after = now.fields();
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (*before[i].value == *after[i].value) continue;
      const bool engine = after[i].name == "engine";
      if (!engine && live && live->apply_control_live(after[i].name, *after[i].value)) continue;
      if (!offer) offer = RestartOffer{fmt::format("{} → {}", after[i].label, *after[i].value), engine};
    }
    if (offer) offers[agent.id] = std::move(*offer);
    seen->second = std::move(now);
  }
}

}  // namespace browser
