#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "backend/process.hpp"
#include "core/engines/engine_catalog.hpp"

// What an ACP engine supports, learnt by a short run of its adapter, and
// stored in the engine catalogue's negotiated settings.
namespace structured {

struct AcpProbe {
  std::string protocol_version;  // "ProtocolVersion(1)"
  nlohmann::ordered_json capabilities;
  nlohmann::ordered_json auth_methods;
  nlohmann::ordered_json agent_info;  // null when the agent sent none
  std::vector<nlohmann::ordered_json> session_config_options;
  bool authentication_required = false;

  // {"protocol_version", "capabilities", "auth_methods", "agent_info",
  // "session_config_options", "authentication_required"}, in that order.
  static const sjson::RecordDef<AcpProbe>& json_record();
  nlohmann::ordered_json to_json() const;
  static tl::expected<AcpProbe, std::string> from_text(std::string_view text);
};

// Stores the probe's findings for that engine version: the initialize
// answer, the session options only when there are some, then the
// sign-in flag. The first failure stops it.
tl::expected<core::engine_catalog::NegotiatedEngineSettings, core::engine_catalog::CatalogError>
record_acp_initialize_probe(const core::engine_catalog::EngineCatalogPaths& paths, std::string_view key,
                            std::string_view version, const AcpProbe& probe);

}  // namespace structured

namespace structured::acp {

// A short run's adapter: program first.
struct AdapterCommand {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // the resolved command's own variables
  std::filesystem::path cwd;
};

// Starts the adapter, sends "initialize" and a trial "session/new", and ends
// the adapter's whole process group, whatever the outcome.
tl::expected<AcpProbe, std::string> probe(const AdapterCommand& command, std::chrono::seconds timeout);

// Starts the adapter, sends "initialize" and, when the adapter advertises
// the method, "authenticate"; ends the adapter's group in every case.
tl::expected<void, std::string> authenticate(const AdapterCommand& command, const std::string& method_id,
                                             std::chrono::seconds timeout);

// Not blank, no white space at its ends, at most 256 bytes, no NUL, LF or CR.
tl::expected<void, std::string> validate_auth_method_id(std::string_view id);
// The id rules, then an element of the advertised list whose "id" is
// exactly that string.
tl::expected<void, std::string> validate_advertised_auth_method(std::string_view id,
                                                                const nlohmann::ordered_json& advertised);

// Replaces the command's environment: the allow-listed variables of ours,
// the given ones, and the CLI scratch-folder variables when one is set.
tl::expected<void, std::string> apply_resolved_acp_environment(backend::process::PipedSpawn& command,
                                                               const std::map<std::string, std::string>& env);

// Whether a variable is one of the program's own ("WENDRIX_", any case).
bool is_wendrix_env(std::string_view name);

// Where a dynamic engine's negotiated settings go.
struct NegotiatedCacheTarget {
  core::engine_catalog::EngineCatalogPaths paths;
  std::string engine;
  std::string version;
};
// None for a built-in engine, without a usable version, or when the key or
// the catalogue folders are unusable (both logged). The pinned version wins
// over the reported one when it is not blank.
std::optional<NegotiatedCacheTarget> negotiated_cache_target(std::string_view engine, std::string_view pinned_version,
                                                             const std::optional<std::string>& reported_version);

}  // namespace structured::acp
