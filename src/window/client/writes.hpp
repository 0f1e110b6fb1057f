#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.hpp"
#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "unreal/plugin.hpp"

// Workspace, agent and goal writes, with the receipts the window builds on.
namespace client {

using Json = nlohmann::ordered_json;

struct BroadcastResult {
  bool ok = false;
  std::uint64_t delivered = 0;
  static const sjson::RecordDef<BroadcastResult>& json_record();
};

struct AssignTaskResult {
  bool ok = false;
  std::uint64_t delivered = 0;
  static const sjson::RecordDef<AssignTaskResult>& json_record();
};

struct TaskPlanSubmissionResult {
  bool ok = false;
  std::string goal_id;
  std::uint64_t accepted_tasks = 0;
  std::string goal_status;
  std::string message;
  static const sjson::RecordDef<TaskPlanSubmissionResult>& json_record();
};

struct OrchestrationResult {
  bool ok = false;
  std::string goal_id;
  std::string lead;
  std::string lead_source;
  std::uint64_t participants = 0;
  std::uint64_t added_agents = 0;
  Json agent_defaults;
  Json conduct_defaults;
  Json unreal_mcp_setup;
  static const sjson::RecordDef<OrchestrationResult>& json_record();
};

struct CreateAgentsBatchResponse {
  std::vector<model::Agent> agents;
  std::string request_id;
  static const sjson::RecordDef<CreateAgentsBatchResponse>& json_record();
};

struct RegistryRefreshResult {
  bool enabled = false;
  std::string status;
  std::string message;
  static const sjson::RecordDef<RegistryRefreshResult>& json_record();
};

// The plugin-uninstall route's report.
struct UnrealPluginUninstallResponse {
  bool ok = false;
  std::string workspace_id;
  std::string plugin_dir;
  bool project_entry_removed = false;
  std::optional<std::string> changelist;  // absent or null: none
  unreal::plugin::PluginState state;      // as probed after the removal
  std::string detail;
  std::vector<std::string> cleared_workspace_keys;
  static const sjson::RecordDef<UnrealPluginUninstallResponse>& json_record();
};

// What became of a message to one agent.
struct SayOutcome {
  enum class Kind { Delivered, InboxFull, TooLarge, NoSuchAgent, Refused } kind = Kind::Refused;
  std::uint64_t count = 0;  // unread (inbox full) or bytes (too large)
  std::uint64_t cap = 0;
};

using Done = tl::expected<void, std::string>;

Expected<model::Workspace> create_workspace_record(const Endpoint& ep, const std::string& name,
                                                   const std::string& category, const std::string& path,
                                                   std::string_view engine);
Done create_workspace(const Endpoint& ep, const std::string& name, const std::string& category,
                      const std::string& path);
Done update_workspace(const Endpoint& ep, std::string_view workspace_id, const Json& patch);
// Categories in order, each a name and its workspace ids in order.
Done organize_workspaces(const Endpoint& ep, const std::vector<std::pair<std::string, std::vector<std::string>>>& categories);
Done delete_workspace(const Endpoint& ep, std::string_view workspace_id);

Expected<model::Agent> create_agent_with(const Endpoint& ep, const std::string& workspace_id, const Json& spec);
Expected<std::vector<model::Agent>> create_agents_atomic(const Endpoint& ep, const std::string& workspace_id,
                                                         const std::vector<Json>& specs);
// One attempt of the batch; no poke.
Expected<std::vector<model::Agent>> post_create_agents_batch(const Endpoint& ep, const std::string& url_path,
                                                             const std::string& body, const std::string& workspace_id,
                                                             const std::string& request_id,
                                                             const std::vector<std::string>& agent_ids,
                                                             const std::vector<Json>& specs);
// Whether a created agent holds what its specification asked for.
bool agent_matches_create_fields(const model::Agent& agent, const Json& spec);
Done update_agent(const Endpoint& ep, std::string_view agent_id, const Json& patch);
Done delete_agent(const Endpoint& ep, std::string_view agent_id);

Expected<SayOutcome> say_agent_outcome(const Endpoint& ep, std::string_view agent_id, const std::string& text);
Expected<AssignTaskResult> assign_ad_hoc_task(const Endpoint& ep, std::string_view workspace_id,
                                              const std::string& to, const std::string& task);
Expected<BroadcastResult> broadcast_workspace(const Endpoint& ep, std::string_view workspace_id,
                                              const std::string& text);
Expected<OrchestrationResult> orchestrate_detailed(const Endpoint& ep, std::string_view workspace_id,
                                                   const std::string& goal, std::uint32_t use_agents,
                                                   const std::string& model, const std::string& effort,
                                                   const std::string& speed, const std::string& permission_mode,
                                                   bool use_unreal_mcp);
// Each task is its JSON object.
Expected<TaskPlanSubmissionResult> submit_task_plan(const Endpoint& ep, const std::string& goal_id,
                                                    const std::vector<Json>& tasks);
// Removes the editor plugin from the workspace's project; needs the control
// token.
Expected<UnrealPluginUninstallResponse> uninstall_unreal_plugin(const Endpoint& ep, const std::string& workspace_id);
Done retry_goal(const Endpoint& ep, std::string_view goal_id);
Done continue_goal(const Endpoint& ep, std::string_view goal_id);

}  // namespace client
