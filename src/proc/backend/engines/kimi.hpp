#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "backend/engine_driver.hpp"

// The terminal launch of Kimi Code CLI: flags and model variables, the MCP
// servers merged into the project's .kimi-code/mcp.json (the token only as
// a variable name), and the tasks agent file when the Tasks display is on.
namespace backend::engines::kimi {

// Setting: the key sent to the local model server (it does not check it).
inline constexpr std::string_view LOCAL_MODEL_API_KEY = "lm-studio";

// The Kimi model name for an agent's model.
std::string kimi_model_name(const std::string& model);

// The effort to launch with among the levels (the default for an empty or
// unmatched request); none when nothing results.
std::optional<std::string> resolve_effort(const std::vector<std::string>& levels,
                                          const std::optional<std::string>& default_effort,
                                          const std::string& requested);

// Fails when the project's mcp.json cannot be read as an object or an entry
// cannot be set; nothing is written then.
tl::expected<engine_driver::LaunchSpec, std::string> build_with_prefix(
    std::vector<std::string> prefix, const model::Agent& agent, const model::Workspace& workspace,
    const std::filesystem::path& cwd, const std::string& token, const std::string& preamble,
    const std::string& mcp_url, bool native_terminal);

}  // namespace backend::engines::kimi
