#include "browser/ue_handoff.hpp"

#include <algorithm>

namespace browser {

std::vector<webpane::inspect::AgentChoice> ue_handoff_targets(const std::vector<model::Agent>& agents,
                                                              const model::Workspace& workspace,
                                                              const std::set<std::string>& private_agents) {
  std::vector<webpane::inspect::AgentChoice> out;
  for (const auto& a : agents) {
    if (a.workspace_id != workspace.id || a.is_lead) continue;
    webpane::inspect::AgentChoice c;
    c.agent_id = a.id;
    c.label = private_agents.count(a.id) ? "Private agent" : a.name;
    c.capable = workspace.ue5 && (a.engine == "codex" || a.engine == "claude-code");
    c.running = a.status == "running";
    out.push_back(std::move(c));
  }
  return out;
}

void UeHandoffTargetMemory::reconcile(const std::vector<webpane::inspect::AgentChoice>& choices) {
  if (target && std::none_of(choices.begin(), choices.end(), [&](const auto& c) { return c.agent_id == *target; })) {
    target.reset();
  }
  if (choices.empty()) notice = kNoRelayTargetsNotice;
  else notice.reset();
  if (pinned || choices.empty()) return;
  auto rank = [](const webpane::inspect::AgentChoice& c) { return (c.capable ? 0 : 2) + (c.running ? 0 : 1); };
  auto best = std::min_element(choices.begin(), choices.end(),
                               [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  target = best->agent_id;
  pinned = true;
}

}  // namespace browser
