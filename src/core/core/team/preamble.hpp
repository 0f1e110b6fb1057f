#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Longest preamble handed to an engine: it travels on a process command line.
inline constexpr std::size_t PREAMBLE_CAP = 12288;

// Values the paragraphs name that are the user's to change. The defaults
// are those of a fresh install.
struct Settings {
  std::string svn_projects_folder = "~/svn-projects";
  std::string perforce_projects_folder = "~/p4-projects";
  std::string signoff_check_command = "cmake --build build --target all";
  std::string signoff_build_command = "cmake --build build --target all && ctest --test-dir build";
  std::string fal_domain = "fal.ai";
  std::string topaz_web_host = "app.topazlabs.com";
  std::string topaz_cookie_domain = "topazlabs.com";
  std::string hi3d_domain = "hitem3d.ai";
  std::string hi3d_web_domain = "www.hitem3d.ai";
};
Settings settings();
void set_settings(Settings s);

// Display text of a value: "None", "True"/"False", the number, the text
// itself, or compact JSON for arrays and objects.
std::string py_str(const nlohmann::ordered_json& value);
// Present and not empty: null false, a boolean itself, a number when not 0,
// a text, array or object when not empty.
bool truthy(const nlohmann::ordered_json& obj, std::string_view key);

// The agent's "cwd" (trimmed) when truthy and not blank, else the
// workspace's "path" text (possibly "").
std::string agent_cwd(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace);

// The agent's "engine" (trimmed) when not blank, else the workspace's
// "engine" when not blank, else "claude-code".
std::string agent_engine(const nlohmann::ordered_json& agent, const nlohmann::ordered_json& workspace);

// The charter of the agent's role (with specialty and tier); none for a
// role outside the team roles.
std::optional<std::string> role_charter(const nlohmann::ordered_json& agent);

// The Unreal section of a workspace's preambles.
std::string ue5_preamble(const nlohmann::ordered_json& workspace);

// The other agent records of the agent's workspace, in store order.
std::vector<const nlohmann::ordered_json*> mates(const store::RawState& state, const nlohmann::ordered_json& agent);
// The text members of the agent's "links".
std::vector<std::string> link_ids(const nlohmann::ordered_json& agent);
// One roster entry per teammate, each task cut at `task_limit` bytes.
std::vector<std::string> build_roster(const std::vector<const nlohmann::ordered_json*>& teammates,
                                      std::size_t task_limit);
// The roster text that fits `budget` bytes: every entry, the 80, 40 and 20
// byte task forms, then as many entries as fit followed by "; +N more".
std::string roster_text(const std::vector<const nlohmann::ordered_json*>& teammates, std::size_t budget);

// The whole preamble text, uncapped, on one line.
std::string build_preamble_raw(const store::RawState& state, const nlohmann::ordered_json& agent,
                               const nlohmann::ordered_json& workspace);

// The text cut to PREAMBLE_CAP bytes at a character boundary and marked,
// or unchanged when it fits.
std::string cap_preamble(std::string text);

// The agent's launch preamble (the caller holds the store's read lock), or
// none for an unknown agent.
std::optional<std::string> build_preamble(const store::RawState& state, const std::string& agent_id);

}  // namespace core::preamble
