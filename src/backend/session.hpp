#pragma once

#include <filesystem>

// Session capture and the engines' own session stores.
namespace backend::session {

// Claude Code's saved projects: $CLAUDE_CONFIG_DIR/projects when that is set
// and not empty, else ~/.claude/projects, else the relative "projects".
// Touches no file.
std::filesystem::path claude_projects_dir();

}  // namespace backend::session
