#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Session capture and the engines' own session stores. For now: recognising
// the hook-helper command line that engine command-line tools call back into.
namespace backend::session {

// The hook flags, matched against every argument as raw bytes.
inline constexpr const char* HOOK_FLAGS[] = {
    "--publish-cli-session",         "--capture-kimi-session", "--publish-claude-tasks",
    "--inject-kimi-task-instructions", "--publish-kimi-tasks",   "--publish-claude-prompt",
};

// Nothing when the command line is no hook call; otherwise handles the hook
// event and returns the exit status, which is always 0 so that a hook never
// disturbs the calling tool.
std::optional<int> run_kimi_hook_helper_from_args(const std::vector<std::string>& args);

// Claude Code's saved projects: $CLAUDE_CONFIG_DIR/projects when that is set
// and not empty, else ~/.claude/projects, else the relative "projects".
// Touches no file.
std::filesystem::path claude_projects_dir();

}  // namespace backend::session
