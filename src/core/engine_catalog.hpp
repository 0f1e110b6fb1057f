#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

// The catalogue of launchable engines: the built-in engines and the user's
// custom engine profiles, assembled from local files only.
namespace core::engine_catalog {

struct CatalogError {
  std::string message;
};

enum class CapabilitySupport { Supported, Unsupported, Unknown };

struct EngineCapabilities {
  CapabilitySupport authentication = CapabilitySupport::Unknown;
  CapabilitySupport session_load = CapabilitySupport::Unknown;
  CapabilitySupport mcp_servers = CapabilitySupport::Unknown;
  CapabilitySupport models = CapabilitySupport::Unknown;
  CapabilitySupport modes = CapabilitySupport::Unknown;
  CapabilitySupport slash_commands = CapabilitySupport::Unknown;
  CapabilitySupport plans = CapabilitySupport::Unknown;
  CapabilitySupport permissions = CapabilitySupport::Unknown;
  CapabilitySupport images = CapabilitySupport::Unknown;
  CapabilitySupport cancellation = CapabilitySupport::Unknown;
  CapabilitySupport terminal = CapabilitySupport::Unknown;
  CapabilitySupport conduct = CapabilitySupport::Unknown;
};

enum class EngineProtocol { Builtin, Acp, Terminal };
std::string_view protocol_name(EngineProtocol p);

enum class EngineReadiness {
  Ready,
  NotInstalled,
  AuthenticationRequired,
  RuntimeMissing,
  UnsupportedOnHost,
  UpdateAvailable,
  Unverified,
  Unavailable
};
std::string_view readiness_name(EngineReadiness r);

struct EngineInstallState {
  enum Kind { NotInstalled, External, Managed, Unknown } kind = Unknown;
  std::string program;
  std::optional<std::string> version;  // External: optional; Managed: the installed version
  bool verified = false;
};

struct WorkingDirectoryBehavior {
  enum Kind { Workspace, Inherit, Fixed } kind = Workspace;
  std::string path;  // Fixed
};

struct EngineSource {
  enum Kind { Builtin, OfficialRegistry, InstalledManifest, Custom } kind = Builtin;
};
std::string_view source_name(EngineSource::Kind k);

struct EngineDistribution {
  enum Kind { BuiltinDriver, NativeBinary, Npx, Uvx, ExternalCommand } kind = BuiltinDriver;
  std::string platform;  // NativeBinary
  std::string program;   // NativeBinary: command path; ExternalCommand: program
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
};

struct EngineDefinition {
  std::string key;
  std::string display_name;
  std::string publisher;
  std::optional<std::string> version;
  EngineProtocol protocol = EngineProtocol::Builtin;
  EngineReadiness readiness = EngineReadiness::Unverified;
  EngineInstallState install_state;
  std::optional<WorkingDirectoryBehavior> working_directory;
  EngineSource source;
  std::vector<EngineDistribution> distributions;
  std::vector<std::string> environment_passthrough;
  EngineCapabilities capabilities;
};

struct EngineCatalogPaths {
  std::filesystem::path root;
  std::filesystem::path registry_cache;
  std::filesystem::path registry_metadata;
  std::filesystem::path registry_preferences;
  std::filesystem::path engines_dir;
  std::filesystem::path custom_engines;
  std::filesystem::path negotiated_dir;

  // The folder "Wendrix" in the per-user configuration folder.
  static tl::expected<EngineCatalogPaths, CatalogError> for_current_user();
};

struct CustomEngineProfile {
  std::string key;
  std::string display_name;
  std::string publisher;
  std::optional<std::string> version;
  EngineProtocol protocol = EngineProtocol::Terminal;
  std::string program;
  std::vector<std::string> arguments;
  WorkingDirectoryBehavior working_directory;
  std::vector<std::string> environment_passthrough;
  std::map<std::string, std::string> fixed_environment;
  bool verified = false;
  EngineCapabilities negotiated_capabilities;

  // Nothing when acceptable, else the first rule it breaks.
  std::optional<std::string> validate() const;
};

// The profiles of "custom_engines.json" in file order; a missing file is
// an empty list.
tl::expected<std::vector<CustomEngineProfile>, CatalogError> load_custom_profiles(const std::filesystem::path& path);

// The seven built-in definitions in engine order.
std::vector<EngineDefinition> builtin_definitions();

// Registry adapter alias -> built-in engine key.
std::map<std::string, std::string> explicit_aliases();

class EngineCatalog {
 public:
  std::vector<EngineDefinition> definitions;
  std::map<std::string, std::string> aliases;

  // From local files only, never the network.
  static tl::expected<EngineCatalog, CatalogError> load_offline(const EngineCatalogPaths& paths);

  // By exact key, else through the alias map; none when unknown.
  const EngineDefinition* resolve(std::string_view key) const;
};

}  // namespace core::engine_catalog
