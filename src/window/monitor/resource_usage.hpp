#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct ImGuiContext;

// Which resource metrics each agent's card button shows, kept in the
// toolkit context's memory for the card code.
namespace resource_usage {

using ButtonMetrics = std::map<std::string, std::vector<std::string>>;

// Loads "agent_resource_button_metrics" (agent id -> list of metric names;
// entries of another shape are skipped) into the context's memory.
void initialize(ImGuiContext* ctx, const std::filesystem::path& pref_path);
// What the context holds (empty when nothing was loaded).
ButtonMetrics button_metrics(ImGuiContext* ctx);

}  // namespace resource_usage
