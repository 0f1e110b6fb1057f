#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
struct RawState;
}

// What an agent launch is told before its first turn, and the agent's
// effective folder and engine.
namespace core::preamble {

// The preamble's Tasks display paragraph; engine drivers look for it word for
// word and hand it to their engine separately.
inline constexpr std::string_view TASKS_DISPLAY_INSTRUCTION =
    "Wendrix's Tasks display is enabled. For every non-trivial multi-step task, maintain a private plan/todo list "
    "with your CLI's native planning tool when one is available, and use the Wendrix MCP server's "
    "set_agent_tasks(tasks) tool. Call set_agent_tasks immediately after creating the list and after every title, "
    "status, or list change. Always send the COMPLETE current list; each item needs a title and a status "
    "(pending/in_progress/completed/blocked/cancelled), plus its stable id when available. Leave the final "
    "completed snapshot visible because Wendrix clears it automatically. Do not create a list for trivial one-step "
    "work or solely for the display, and do not mirror assigned Conduct/team tasks unless they are also in your "
    "private CLI plan.";

// The agent's "cwd" (trimmed) when not blank, else the workspace's "path"
// when a non-empty text, else "".
std::string agent_cwd(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace);

// The agent's "engine" (trimmed) when not empty, else the workspace's
// "engine" when not blank, else "claude-code".
std::string agent_engine(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace);

// The agent's launch preamble (the caller holds the store's read lock), or
// none for an unknown agent.
std::optional<std::string> build_preamble(const store::RawState& state, const std::string& agent_id);

}  // namespace core::preamble
