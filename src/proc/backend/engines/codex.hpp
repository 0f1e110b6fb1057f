#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "backend/engine_driver.hpp"

// The terminal launch of Codex CLI: every setting as a "-c key=value"
// override on the command line; no files.
namespace backend::engines::codex {

tl::expected<engine_driver::LaunchSpec, std::string> build_with_prefix(
    std::vector<std::string> prefix, const model::Agent& agent, const model::Workspace& workspace,
    const std::filesystem::path& cwd, const std::string& token, const std::string& preamble,
    const std::string& mcp_url, const nlohmann::ordered_json* workspace_value,
    const std::optional<std::string>& ue_mcp_credential);

// One MCP server definition as "-c" override pairs.
tl::expected<std::vector<std::string>, std::string> codex_mcp_args(const std::string& name,
                                                                   const nlohmann::ordered_json& def, bool required,
                                                                   const std::string& approval_mode);
// A JSON value's text form ("None", "True", numbers, strings unquoted,
// compact JSON for arrays and objects).
std::string python_str(const nlohmann::ordered_json& value);

// Setting: the token-plan service's OpenAI-compatible base address.
inline constexpr std::string_view TOKEN_PLAN_BASE_URL = "https://dashscope-intl.aliyuncs.com/compatible-mode/v1";

}  // namespace backend::engines::codex
