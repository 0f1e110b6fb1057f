#include "alerts.hpp"

#include <algorithm>
#include <cmath>

namespace alerts {

namespace {
float clamp_volume(float v) {
  if (!std::isfinite(v)) return 1.0f;
  return std::clamp(v, 0.0f, 1.0f);
}
}  // namespace

void AlertManager::set_volumes(Volumes v) {
  volumes_ = Volumes{clamp_volume(v.working), clamp_volume(v.update), clamp_volume(v.complete),
                     clamp_volume(v.record_start), clamp_volume(v.record_stop)};
}

std::vector<std::string> AlertManager::update(
    const std::vector<std::pair<std::string, agent_pty::Activity>>& panes) {
  std::vector<std::string> completed;
  for (const auto& [id, activity] : panes) {
    auto it = std::find_if(previous_.begin(), previous_.end(), [&](const auto& p) { return p.first == id; });
    if (it != previous_.end() && it->second == agent_pty::Activity::Working &&
        activity == agent_pty::Activity::Finished) {
      completed.push_back(id);
    }
  }
  previous_ = panes;
  return completed;
}

}  // namespace alerts
