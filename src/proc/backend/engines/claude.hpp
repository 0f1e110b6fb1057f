#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/engine_driver.hpp"

// The terminal launch of Claude Code: two generated files (MCP servers;
// settings with hooks and status line) and the command line that names them.
namespace backend::engines::claude {

// The team tools Claude Code may use without asking, as "mcp__wendrix__{}",
// in the terminal launch and the ACP session alike.
inline constexpr const char* TEAM_TOOLS[] = {
    "whoami",        "set_agent_tasks", "heartbeat",   "list_teammates", "send_message",  "broadcast",
    "assign_task",   "read_board",      "append_board", "check_messages", "ask_user",      "urgent_message",
    "submit_plan",   "list_tasks",      "claim_task",  "complete_task",  "fail_task",     "create_team",
    "create_goal",   "restart_agents",  "set_todo",    "unreal_editor_status"};

// Claude's agent view; stored by the window, only loaded here.
inline std::atomic<bool> AGENT_VIEW_ENABLED{false};

// What the launch needs from the layers above (installed by the core).
struct LaunchContext {
  // The program's own executable, for the hook commands.
  std::function<std::optional<std::filesystem::path>()> own_executable;
  // The staged `wx` shim.
  std::function<std::optional<std::filesystem::path>()> shim_executable;
  // The preference, usage-display and subscription conditions of the status
  // line.
  std::function<bool()> status_line_allowed;
  // Claude's configuration folder.
  std::function<std::optional<std::filesystem::path>()> config_dir;
  // The preamble's Tasks display paragraph.
  std::string tasks_clause;
  // An OpenCode model variant's options for an effort, or none.
  std::function<std::optional<nlohmann::ordered_json>(const std::string& model, const std::string& effort)>
      opencode_variant_options;
  // The effort to start a Grok model with (the trimmed request when not
  // installed).
  std::function<std::string(const std::string& model, const std::string& effort)> grok_launch_effort;
  // A Kimi model's effort levels and default effort, or none.
  std::function<std::optional<std::pair<std::vector<std::string>, std::string>>(const std::string& model)>
      kimi_effort_profile;
};
void set_launch_context(LaunchContext ctx);
LaunchContext launch_context();

// Whether the preamble carries the Tasks display paragraph (equal to it or
// containing it).
bool shows_tasks(const LaunchContext& ctx, const std::string& preamble);
// The team MCP address up to its "?agent=" query (whole without one).
std::string team_address(const std::string& mcp_url);
// The address with its first "/team/mcp" made "/team/agent-tasks".
std::string tasks_endpoint(const std::string& mcp_url);

using ServerList = std::vector<std::pair<std::string, engine_driver::J>>;
// Replaces a server of that name in place, else appends it.
void set_server(ServerList& list, const std::string& name, engine_driver::J value);

engine_driver::LaunchSpec build_with_prefix(std::vector<std::string> prefix, const model::Agent& agent,
                                            const std::filesystem::path& cwd, const std::string& token,
                                            const std::string& preamble, const std::string& mcp_url,
                                            const nlohmann::ordered_json* workspace_value,
                                            const std::optional<std::string>& ue_mcp_credential);

// ---- the workspace's Unreal MCP entry ---------------------------------------

struct UeMcpEntry {
  std::string name;
  std::string definition;                    // compact JSON text of the definition
  bool proxied = false;
};
std::optional<UeMcpEntry> available_workspace_ue_mcp(const nlohmann::ordered_json* workspace,
                                                     const std::string& agent_id);
// (ok, message) for a server definition; cached for under five seconds of
// `now` (the steady clock unless a test gives its own).
using StatusClock = std::function<std::chrono::steady_clock::time_point()>;
std::pair<bool, std::string> mcp_definition_status(const nlohmann::ordered_json& def,
                                                   const StatusClock& now = {});
bool valid_proxy_agent_id(std::string_view id);
// "wxmcp_" and 64 lowercase hexadecimal digits: the only credential a
// proxied Unreal server is wired with.
bool valid_proxy_credential(const std::optional<std::string>& credential);
bool value_truthy(const nlohmann::ordered_json* value);

}  // namespace backend::engines::claude
