#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Sign-in state of the shared browser handed to one agent's browser tool.
namespace webpane::storage_state {

// Copies the shared browser's cookies into a storage-state file for the
// agent and returns its path; none on failure.
std::optional<std::filesystem::path> capture_for_agent(const std::string& agent_id, const std::string& devtools_url);

}  // namespace webpane::storage_state
