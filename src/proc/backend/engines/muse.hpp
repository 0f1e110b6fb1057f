#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/engine_driver.hpp"

// The terminal launch of Duza Rovi. With a Muse API key the agent gets a
// private configuration folder (XDG_CONFIG_HOME) whose settings.json is the
// user's own settings plus the program's MCP servers; without one it runs
// on the user's configuration and gets no servers from the program.
namespace backend::engines::muse {

engine_driver::LaunchSpec build_with_prefix(std::vector<std::string> prefix, const model::Agent& agent,
                                            const model::Workspace& workspace, const std::filesystem::path& cwd,
                                            const std::string& token, const std::string& preamble,
                                            const std::string& mcp_url);

// The work after the inputs are gathered. The settings file it returns
// carries bearer credentials and is written owner-only.
engine_driver::LaunchSpec build_with_prefix_in(std::vector<std::string> prefix, const model::Agent& agent,
                                               const std::string& token, const std::string& mcp_url, bool api_key,
                                               const std::optional<std::string>& user_settings, bool pre_trust);

// A local server's entry: transport, command, args, mode, and env when not
// empty.
engine_driver::J stdio_entry(const std::string& command, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env);

// $XDG_CONFIG_HOME/muse, else ~/.config/muse; none without either.
std::optional<std::filesystem::path> user_config_root();

// Whether auth.json of the user configuration folder holds an object
// "providers"."meta".
bool signed_in();

}  // namespace backend::engines::muse
