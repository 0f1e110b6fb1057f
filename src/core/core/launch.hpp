#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace core::store {
class Store;
}
namespace core::engine_catalog {
struct EngineDefinition;
}

// The launch spec with which the window starts an agent pane: built here
// for built-in engines (driver launch plus session preparation) and for
// registry and custom engines (from the catalogue entry).
namespace core::launch {

// Why a launch is refused; display() gives the text the user sees.
struct LaunchError {
  enum Kind { EngineUnavailable, CatalogUnavailable, EngineNotReady, NoSafeLaunchCommand } kind;
  std::string engine;  // the agent's engine id (empty for CatalogUnavailable)
  std::string detail;  // the error text or the reason
  std::string display() const;
};

// A spec, none (no such agent, or a built-in spec that could not be built),
// or a refusal.
using CheckedSpec = tl::expected<std::optional<nlohmann::ordered_json>, LaunchError>;

CheckedSpec compute_launch_spec_checked(const store::Store& store, const std::string& agent_id);
std::optional<nlohmann::ordered_json> compute_launch_spec(const store::Store& store, const std::string& agent_id);
tl::expected<nlohmann::ordered_json, LaunchError> compute_dynamic_launch_spec(
    const store::Store& store, const std::string& agent_id, const std::string& engine_id,
    const engine_catalog::EngineDefinition& definition, const std::filesystem::path& managed_dir);

// The agent's bearer token (minted when missing) and, with the Unreal
// plugin on, its Unreal MCP credential; none for an unknown agent.
std::optional<std::string> token_for_launch(const store::Store& store, const std::string& agent_id);

// The variables every built-in agent gets: core address, identity, token
// and the shim folder first on PATH.
std::vector<std::pair<std::string, std::string>> shim_launch_env(
    const std::optional<std::filesystem::path>& shim_dir, const std::optional<std::filesystem::path>& node_dir,
    const std::optional<std::string>& inherited_path, const std::string& core_url, const std::string& agent_id,
    const std::string& token);

// Stages "wx" from beside the running executable into its private
// "wxshim" folder and returns that folder, or none.
std::optional<std::filesystem::path> current_shim_dir();
std::optional<std::filesystem::path> current_shim_exe();
// The staging step for an executable at 'exe'.
std::optional<std::filesystem::path> materialize_shim_dir(const std::filesystem::path& exe);
// Stages beside this path instead of the running executable (tests and
// self-tests); none restores the default.
void set_executable_path_for_staging(std::optional<std::filesystem::path> exe);

// Hands the engine drivers what they need from the core (own executable,
// shim, status-line conditions, Tasks display text); once per process.
void install_engine_launch_context();

}  // namespace core::launch
