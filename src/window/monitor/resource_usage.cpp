#include "monitor/resource_usage.hpp"

#include <nlohmann/json.hpp>

#include "storage.hpp"
#include "toolkit.hpp"

namespace resource_usage {

namespace {
toolkit::Id metrics_id() {
  static const toolkit::Id id = toolkit::make_id("agent_resource_button_metrics");
  return id;
}
}  // namespace

void initialize(ImGuiContext* ctx, const std::filesystem::path& pref_path) {
  ButtonMetrics metrics;
  if (auto v = storage::load_ui_pref(pref_path, "agent_resource_button_metrics"); v && v->is_object()) {
    for (const auto& [agent, list] : v->items()) {
      if (!list.is_array()) continue;
      std::vector<std::string> names;
      for (const auto& m : list) {
        if (m.is_string()) names.push_back(m.get<std::string>());
      }
      metrics.emplace(agent, std::move(names));
    }
  }
  toolkit::temp_insert(ctx, metrics_id(), std::move(metrics));
}

ButtonMetrics button_metrics(ImGuiContext* ctx) {
  if (auto* m = toolkit::temp_get<ButtonMetrics>(ctx, metrics_id())) return *m;
  return {};
}

}  // namespace resource_usage
