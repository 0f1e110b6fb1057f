#include "core/conduct/tasks.hpp"

#include <nlohmann/json.hpp>

#include "core/state/store.hpp"

namespace core::conduct::tasks {

using Json = nlohmann::ordered_json;

nlohmann::ordered_json list_tasks(const store::Store& store, const std::string& agent_id, const std::string& goal_id) {
  return store.with_read([&](const store::RawState& s) {
    auto tasks_of = [](const Json& goal) {
      auto t = goal.find("tasks");
      return t != goal.end() && t->is_array() ? *t : Json::array();
    };
    auto agent = s.agents.find(agent_id);
    if (agent == s.agents.end() || !agent->is_object()) return Json::array();
    if (!goal_id.empty()) {
      auto g = s.goals.find(goal_id);
      if (g == s.goals.end() || !g->is_object()) return Json::array();
      return tasks_of(*g);
    }
    auto ws = agent->find("workspace_id");
    const Json workspace_id = ws != agent->end() ? *ws : Json();
    const Json* newest = nullptr;
    double newest_at = 0;
    for (const auto& g : s.goals) {
      if (!g.is_object()) continue;
      auto gw = g.find("workspace_id");
      if (gw == g.end() || *gw != workspace_id) continue;
      auto c = g.find("created_at");
      const double at = c != g.end() && c->is_number() ? c->get<double>() : 0.0;
      if (!newest || at > newest_at) {
        newest = &g;
        newest_at = at;
      }
    }
    return newest ? tasks_of(*newest) : Json::array();
  });
}

}  // namespace core::conduct::tasks
