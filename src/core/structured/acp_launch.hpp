#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "backend/process.hpp"
#include "structured/events.hpp"

// How an engine's ACP adapter is started for a structured pane: its command
// line and environment, the MCP servers handed to its sessions and, for
// Codex, the configuration it reads from its environment.
namespace structured::acp {

using Json = nlohmann::ordered_json;

// The adapter's command line, program first: the launch spec's "acp_argv" when
// set, else the engine's own.
tl::expected<std::vector<std::string>, std::string> acp_command(const StructuredLaunch& launch);

// The not yet started child: the launch's environment resolved from
// scratch, its arguments and working folder. An isolated launch keeps no
// variable of the program's own.
tl::expected<backend::process::PipedSpawn, std::string> acp_process_command(const StructuredLaunch& launch,
                                                                            const std::string& program,
                                                                            const std::vector<std::string>& args);

// ("CODEX_PATH" | "CLAUDE_CODE_EXECUTABLE", path) when the terminal
// command's program is the engine's native binary.
std::optional<std::pair<std::string, std::string>> provider_binary_override(
    std::string_view engine, const std::optional<std::string>& argv0);

// The Codex adapter's agent mode for a permission mode.
std::string codex_acp_mode(std::string_view permission_mode);

// Adopts a dynamic engine's reported version; (pinned, reported) when they
// differ, and the resume session is then dropped.
std::optional<std::pair<std::string, std::string>> reconcile_dynamic_engine_version(
    StructuredLaunch& launch, const std::optional<std::string>& reported_version);

// The MCP servers for "session/new" and "session/load", in ACP's shapes.
// Integrations left out for want of HTTP support are named in one notice.
std::vector<Json> mcp_servers_for_launch(const StructuredLaunch& launch, bool http_supported,
                                         const EventSender& events);

// The Codex adapter's configuration object ("CODEX_CONFIG").
Json codex_config_from_launch(const StructuredLaunch& launch);

// Sets a value at a dotted path, making objects on the way.
void insert_json_path(Json& object, std::string_view dotted, Json value);
namespace insert_json_path_detail {
void insert_parts(Json& object, const std::vector<std::string>& parts, std::size_t from, Json value);
}

// A scalar as text: a string itself, a number in decimal, true/false.
std::optional<std::string> json_scalar_string(const Json& value);

// The adapter's child as the session loop spawns it: command line,
// environment, the provider program override and, for Codex, the variables
// of its configuration ("MODEL_PROVIDER", "CODEX_CONFIG",
// "INITIAL_AGENT_MODE").
struct AdapterPlan {
  backend::process::PipedSpawn command;
  std::optional<Json> codex_config;
};
tl::expected<AdapterPlan, std::string> plan_adapter(const StructuredLaunch& launch);

}  // namespace structured::acp
