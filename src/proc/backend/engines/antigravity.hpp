#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backend/engine_driver.hpp"

// The terminal launch of Antigravity CLI ("agy"): model and permission mode
// as flags, nothing else.
namespace backend::engines::antigravity {

engine_driver::LaunchSpec build_with_prefix(std::vector<std::string> prefix, const model::Agent& agent,
                                            const model::Workspace& workspace, const std::filesystem::path& cwd,
                                            const std::string& token, const std::string& preamble);

}  // namespace backend::engines::antigravity
