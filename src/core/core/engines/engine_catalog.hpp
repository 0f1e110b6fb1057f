#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <atomic>
#include <variant>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "model/engine.hpp"
#include "sjson/codec.hpp"

// The catalogue of launchable engines: the built-in engines, the official
// ACP registry (a cached copy or the snapshot built into the program),
// managed installations and the user's custom engine profiles, assembled
// from local files only.
namespace core::engine_catalog {

// The registry's platform word of the machine this program runs on; the only
// native platform that counts as runnable here.
#if defined(__x86_64__)
inline constexpr std::string_view kHostPlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kHostPlatform = "linux-aarch64";
#else
inline constexpr std::string_view kHostPlatform = "linux-unknown";
#endif

// The one error of catalogue work: a single message.
struct CatalogError {
  std::string message;

  static CatalogError io(int err);                    // "No such file or directory (os error 2)"
  static CatalogError io(const std::error_code& ec);
  static CatalogError json(const sjson::Error& e);    // with its line and column when it has them
  // CatalogError("message")
  std::string debug() const;
};

// ------------------------------------------------------------------ keys

// Nothing when the text is a usable engine key, else the first broken rule.
std::optional<std::string> validate_engine_key(std::string_view text);

// An engine's identity: the text exactly as given. Compares byte by byte.
class EngineKey {
 public:
  EngineKey() = default;
  static tl::expected<EngineKey, std::string> create(std::string&& text);
  static tl::expected<EngineKey, std::string> create(std::string_view text);
  // Without the rules: keys read from files and built-in constants.
  static EngineKey unchecked(std::string text) {
    EngineKey k;
    k.text_ = std::move(text);
    return k;
  }

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const EngineKey& a, const EngineKey& b) = default;
  friend std::strong_ordering operator<=>(const EngineKey& a, const EngineKey& b) {
    return a.text_.compare(b.text_) <=> 0;
  }
  friend bool operator==(const EngineKey& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

// ------------------------------------------------------- small values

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

  // All twelve keys written, each optional when read.
  static const sjson::RecordDef<EngineCapabilities>& json_record();
  bool operator==(const EngineCapabilities&) const = default;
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
// The debug name ("NotInstalled"), which refusal texts show.
std::string_view readiness_name(EngineReadiness r);

// JSON: {"kind": "not_installed" | "external" | "managed" | "unknown", ...}.
struct EngineInstallState {
  enum Kind { NotInstalled, External, Managed, Unknown } kind = Unknown;
  std::string program;                 // External, Managed
  std::optional<std::string> version;  // External: optional; Managed: always set
  bool verified = false;               // Managed
  bool operator==(const EngineInstallState&) const = default;
};

// JSON: tagged by "kind": "workspace", "inherit", or "fixed" with "path".
struct WorkingDirectoryBehavior {
  enum Kind { Workspace, Inherit, Fixed } kind = Workspace;
  std::string path;  // Fixed
  bool operator==(const WorkingDirectoryBehavior&) const = default;
};

// JSON: {"kind": "builtin" | "official_registry" | "installed_manifest" | "custom", ...}.
struct EngineSource {
  enum Kind { Builtin, OfficialRegistry, InstalledManifest, Custom } kind = Builtin;
  std::string builtin_id;                  // Builtin
  std::optional<std::string> registry_id;  // OfficialRegistry: always set; InstalledManifest: when known
  std::string registry_version;            // OfficialRegistry: the registry document's version
  bool operator==(const EngineSource&) const = default;
};
// The launch-spec and session-binding word ("official-registry"), not the
// stored kind word.
std::string_view source_name(EngineSource::Kind k);

// One way of obtaining and starting an engine's program.
// JSON: {"kind": "builtin_driver" | "native_binary" | "npx" | "uvx" | "external_command", ...}.
struct EngineDistribution {
  enum Kind { BuiltinDriver, NativeBinary, Npx, Uvx, ExternalCommand } kind = BuiltinDriver;
  std::string driver;                 // BuiltinDriver
  std::string platform;               // NativeBinary
  std::string archive;                // NativeBinary
  std::string command;                // NativeBinary: program inside the unpacked archive
  std::optional<std::string> sha256;  // NativeBinary
  std::string package;                // Npx, Uvx
  std::string program;                // ExternalCommand
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // Npx, Uvx, ExternalCommand
  bool operator==(const EngineDistribution&) const = default;
};

struct NativeBinaryChoice {
  std::string archive;
  std::string command;
  std::vector<std::string> arguments;
  std::string sha256;  // lower case
};
// The first native binary usable for a managed install on `host_platform`.
std::optional<NativeBinaryChoice> select_native_binary(const std::vector<EngineDistribution>& distributions,
                                                       std::string_view host_platform);

// A sign-in method an engine offers: {"id", "name", "description", "kind"}.
using EngineAuthMethod = model::EngineAuthMethodInfo;

// ---------------------------------------------------------- definition

struct EngineDefinition {
  EngineKey key;
  std::string display_name;
  std::string publisher;
  std::optional<std::string> version;
  std::string description;
  std::vector<std::string> authors;
  std::optional<std::string> license;
  std::optional<std::string> repository;
  std::optional<std::string> website;
  std::optional<std::string> icon;
  bool featured = false;
  EngineSource source;
  EngineProtocol protocol = EngineProtocol::Builtin;
  std::vector<EngineDistribution> distributions;
  EngineCapabilities capabilities;
  std::vector<EngineAuthMethod> auth_methods;
  std::vector<std::string> environment_passthrough;
  std::optional<WorkingDirectoryBehavior> working_directory;
  EngineInstallState install_state;
  EngineReadiness readiness = EngineReadiness::Unverified;
  std::optional<EngineKey> alias_for;
  bool registry_present = false;

  static const sjson::RecordDef<EngineDefinition>& json_record();
  bool operator==(const EngineDefinition&) const = default;

  static tl::expected<EngineDefinition, CatalogError> from_text(std::string_view text);
  static tl::expected<EngineDefinition, CatalogError> from_value(const nlohmann::ordered_json& value);
  // Two-space indented; fails only on a path that is not UTF-8.
  tl::expected<std::string, CatalogError> to_pretty() const;
  EngineDefinition deep_copy() const { return *this; }
};

// The part of a managed installation's "manifest.json" the catalogue reads:
// four members at the file's top level.
struct InstalledEngineManifest {
  EngineDefinition definition;
  std::string installed_version;
  std::string program;
  bool verified = false;

  static const sjson::RecordDef<InstalledEngineManifest>& json_record();
  bool operator==(const InstalledEngineManifest&) const = default;
  // Nothing when acceptable, else the first failing check's message.
  std::optional<std::string> validate() const;
};

// ------------------------------------------------------ files and paths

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

// Replaces the file with exactly these bytes, owner-only. Readers see the
// old bytes or the new ones, never a missing or partial file.
tl::expected<void, CatalogError> atomic_write(const std::filesystem::path& path, std::string_view bytes);

struct RegistryCacheMetadata {
  std::optional<std::uint64_t> checked_at_unix_seconds;
  std::optional<std::uint64_t> fetched_at_unix_seconds;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;

  static const sjson::RecordDef<RegistryCacheMetadata>& json_record();
  bool operator==(const RegistryCacheMetadata&) const = default;
};

// The empty record when the file is missing or not a metadata document.
RegistryCacheMetadata read_registry_metadata(const std::filesystem::path& path);
tl::expected<void, CatalogError> write_registry_metadata(const std::filesystem::path& path,
                                                         const RegistryCacheMetadata& metadata);

// Network refresh of the registry is off until the user turns it on.
bool registry_refresh_enabled(const EngineCatalogPaths& paths);
tl::expected<void, CatalogError> set_registry_refresh_enabled(const EngineCatalogPaths& paths, bool enabled);

// ------------------------------------------------------- field checks

std::optional<std::string> bounded_text(std::string_view text, std::size_t max_bytes);
std::optional<std::string> bounded_field(const nlohmann::ordered_json& value);
std::optional<std::string> validate_program(std::string_view path);
std::optional<std::string> validate_arguments(const std::vector<std::string>& arguments);
std::optional<std::string> validate_http_url(std::string_view label, std::string_view url);
std::optional<std::string> validate_package(std::string_view agent_id, std::string_view kind, std::string_view package);
std::optional<std::string> validate_environment(const std::map<std::string, std::string>& variables);
// "{label} must not be empty" for a blank text or one holding a NUL.
std::optional<std::string> validate_non_blank(std::string_view label, std::string_view text);
// 1-128 bytes of [a-z0-9._-].
std::optional<std::string> validate_registry_id(std::string_view id);

struct SemverIdentifier {
  bool numeric = false;
  std::uint64_t number = 0;
  std::string text;
  bool operator==(const SemverIdentifier&) const = default;
};
struct SemverVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::optional<std::vector<SemverIdentifier>> prerelease;
};
std::optional<SemverVersion> parse_semver(std::string_view text);
// <0, 0, >0 in version order; build metadata never counts.
int compare_semver(const SemverVersion& a, const SemverVersion& b);

// ------------------------------------------------------ custom profiles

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
  std::vector<EngineAuthMethod> auth_methods;

  // Nothing when acceptable, else the first rule it breaks.
  std::optional<std::string> validate() const;

  // camelCase keys; "version" left out when there is none.
  static const sjson::RecordDef<CustomEngineProfile>& json_record();
};

// The profiles of "custom_engines.json" ({"version": 1, "profiles": [...]})
// in file order; a missing file is an empty list. Reading errors carry their
// line and column.
tl::expected<std::vector<CustomEngineProfile>, CatalogError> load_custom_profiles(const std::filesystem::path& path);

// ------------------------------------------------- negotiated settings

struct NegotiatedConfigValue {
  std::string value;
  std::string name;
  std::string description;
  static const sjson::RecordDef<NegotiatedConfigValue>& json_record();
  bool operator==(const NegotiatedConfigValue&) const = default;
};

struct NegotiatedConfigOption {
  std::string id;
  std::string name;
  std::string description;
  std::string category;
  std::string kind;
  std::string current_value;
  std::vector<NegotiatedConfigValue> values;
  static const sjson::RecordDef<NegotiatedConfigOption>& json_record();
  bool operator==(const NegotiatedConfigOption&) const = default;
};

struct NegotiatedTerminalAuthMethod {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  static const sjson::RecordDef<NegotiatedTerminalAuthMethod>& json_record();
  bool operator==(const NegotiatedTerminalAuthMethod&) const = default;
};

// What one ACP engine version negotiated.
struct NegotiatedEngineSettings {
  std::uint32_t schema_version = 0;
  std::string engine;
  std::string engine_version;
  std::string protocol_version;
  EngineCapabilities capabilities;
  std::vector<EngineAuthMethod> auth_methods;
  std::map<std::string, NegotiatedTerminalAuthMethod> terminal_auth_methods;
  bool authentication_required = false;
  std::vector<NegotiatedConfigOption> session_config_options;
  std::uint64_t updated_at_unix_seconds = 0;
  static const sjson::RecordDef<NegotiatedEngineSettings>& json_record();
  bool operator==(const NegotiatedEngineSettings&) const = default;
};

// "{sha256 of key, NUL, version}.json" in the folder.
std::filesystem::path negotiated_settings_path(const std::filesystem::path& dir, std::string_view key,
                                               std::string_view version);
std::optional<std::string> validate_negotiated_identity(std::string_view key, std::string_view version);
std::optional<std::string> validate_negotiated_settings(const NegotiatedEngineSettings& settings, std::string_view key,
                                                        std::string_view version);
// None when there is no settings file for this key and version.
tl::expected<std::optional<NegotiatedEngineSettings>, CatalogError> load_negotiated_settings(
    const std::filesystem::path& dir, std::string_view key, std::string_view version);
// Nothing, or the first limit a terminal sign-in command breaks.
std::optional<std::string> validate_terminal_auth_method(const NegotiatedTerminalAuthMethod& method);
// A fresh record: nothing negotiated yet, stamped now.
NegotiatedEngineSettings new_negotiated_settings(std::string_view key, std::string_view version);
// The stored record, or a fresh one when there is none or it is unusable
// (the latter logged): what an update starts from.
NegotiatedEngineSettings load_or_new_negotiated_settings(const std::filesystem::path& dir, std::string_view key,
                                                         std::string_view version);
// Writes the record (owner-only, atomically); an unchanged file is left alone.
tl::expected<void, CatalogError> save_negotiated_settings(const std::filesystem::path& dir,
                                                          const NegotiatedEngineSettings& settings);

// The engine's sign-in methods as it reported them, bounded and checked,
// and the terminal commands of its terminal methods by id.
std::pair<std::vector<EngineAuthMethod>, std::map<std::string, NegotiatedTerminalAuthMethod>> sanitize_auth_methods(
    const nlohmann::ordered_json& auth_methods);
// The sanitised methods as [{"id", "name", "description", "kind"}], no
// commands: what may be shown to a client.
nlohmann::ordered_json redacted_auth_methods_value(const nlohmann::ordered_json& auth_methods);
std::vector<NegotiatedConfigOption> sanitize_config_options(const std::vector<nlohmann::ordered_json>& options);
std::vector<NegotiatedConfigValue> flatten_config_values(const nlohmann::ordered_json& options);
// "models" and "modes" from the stored options.
void apply_config_option_capabilities(NegotiatedEngineSettings& settings);

// What an engine version negotiated, stored under one process-wide lock.
// Each returns the record as saved.
tl::expected<NegotiatedEngineSettings, CatalogError> record_negotiated_acp_initialize(
    const EngineCatalogPaths& paths, std::string_view key, std::string_view version,
    std::string_view protocol_version, const std::optional<nlohmann::ordered_json>& capabilities,
    const std::optional<nlohmann::ordered_json>& auth_methods);
tl::expected<NegotiatedEngineSettings, CatalogError> record_negotiated_session_options(
    const EngineCatalogPaths& paths, std::string_view key, std::string_view version,
    const std::vector<nlohmann::ordered_json>& options);
tl::expected<NegotiatedEngineSettings, CatalogError> record_negotiated_authentication_required(
    const EngineCatalogPaths& paths, std::string_view key, std::string_view version, bool required);

// ------------------------------------------------------------ registry

struct RegistrySnapshot {
  std::string version;
  std::vector<EngineDefinition> definitions;
};

// Checks every field of an official ACP registry document; one bad agent
// fails the whole document.
tl::expected<RegistrySnapshot, CatalogError> parse_registry_snapshot(std::string_view text);

// The registry document built into the program.
std::string_view embedded_registry_document();

enum class RegistryOrigin { Embedded, Cached };

struct RegistrySourceState {
  std::optional<std::uint64_t> fetched_at_unix_seconds;
  std::string version;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  bool refresh_due = true;
  RegistryOrigin origin = RegistryOrigin::Embedded;
};

// ------------------------------------------------------------ assembly

// The seven built-in definitions in engine order.
std::vector<EngineDefinition> builtin_definitions();

// Registry adapter alias -> built-in engine key.
std::map<std::string, EngineKey> explicit_aliases();

// The built-in engine a namespaced registry adapter key stands for.
std::optional<std::string_view> explicit_registry_adapter_target(std::string_view key);

// A folder's sub-folders (not links to folders), full paths, sorted.
tl::expected<std::vector<std::filesystem::path>, CatalogError> sorted_directories(const std::filesystem::path& dir);

tl::expected<std::map<EngineKey, InstalledEngineManifest>, CatalogError> preferred_installed_manifests(
    const std::vector<EngineDefinition>& definitions, std::vector<InstalledEngineManifest> installations);

class EngineCatalog {
 public:
  RegistrySourceState registry_source;
  std::vector<EngineDefinition> definitions;
  std::map<std::string, EngineKey> aliases;
  std::map<EngineKey, NegotiatedEngineSettings> negotiated;

  // From local files only, never the network; `now` is for tests.
  static tl::expected<EngineCatalog, CatalogError> load_offline(const EngineCatalogPaths& paths);
  static tl::expected<EngineCatalog, CatalogError> load_offline_at(const EngineCatalogPaths& paths,
                                                                   std::uint64_t now_unix_seconds);

  static tl::expected<EngineCatalog, CatalogError> assemble(RegistrySnapshot snapshot, RegistrySourceState source,
                                                            std::vector<InstalledEngineManifest> installations,
                                                            std::vector<CustomEngineProfile> profiles);

  void apply_negotiated_settings(const std::filesystem::path& negotiated_dir);

  // By exact key, else through the alias map; none when unknown.
  const EngineDefinition* resolve(std::string_view key) const;

  const NegotiatedEngineSettings* negotiated_settings(const EngineDefinition& definition) const;
};

// ------------------------------------------------------------ refresh

// The registry document's address: WENDRIX_ACP_REGISTRY_URL when set, else
// the official registry's latest document.
std::string registry_document_url();

// True while a registry refresh of either origin runs.
extern std::atomic<bool> REFRESH_RUNNING;

struct RegistryRefreshOutcome {
  struct Updated {
    std::string version;
    std::size_t count = 0;
  };
  struct NotModified {};
  struct RetainedPrevious {
    std::string message;
  };
  std::variant<Updated, NotModified, RetainedPrevious> value;
};

// One conditional request for the registry document; a new document is
// cached only after full validation. Never fails otherwise. The caller
// holds REFRESH_RUNNING.
RegistryRefreshOutcome refresh_registry(const EngineCatalogPaths& paths);

// A day after the last check, or when none is recorded.
bool registry_refresh_due(const RegistryCacheMetadata& metadata, std::optional<std::uint64_t> now_unix_seconds);

// Starts a background refresh when one is due and none runs.
std::optional<std::thread> spawn_registry_refresh_if_due(EngineCatalogPaths paths);
std::optional<std::thread> spawn_registry_refresh_if_due_at(EngineCatalogPaths paths,
                                                            std::optional<std::uint64_t> now_unix_seconds);

}  // namespace core::engine_catalog

// A key formats as its bare text, whatever width is asked for.
template <>
struct fmt::formatter<core::engine_catalog::EngineKey> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Ctx>
  auto format(const core::engine_catalog::EngineKey& k, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", std::string_view(k.str()));
  }
};

namespace sjson {

template <>
struct EnumNames<core::engine_catalog::CapabilitySupport> {
  static constexpr std::array<std::string_view, 3> names{"supported", "unsupported", "unknown"};
};

template <>
struct EnumNames<core::engine_catalog::EngineProtocol> {
  static constexpr std::array<std::string_view, 3> names{"builtin", "acp", "terminal"};
};

template <>
struct Codec<core::engine_catalog::EngineKey> {
  static std::string expecting() { return "a string"; }
  static Status read(Source& s, core::engine_catalog::EngineKey& out);
  static void write(Writer& w, const core::engine_catalog::EngineKey& v) { w.string(v.str()); }
};

template <>
struct Codec<core::engine_catalog::EngineReadiness> {
  static std::string expecting() { return "variant identifier"; }
  static Status read(Source& s, core::engine_catalog::EngineReadiness& out);
  static void write(Writer& w, core::engine_catalog::EngineReadiness v);
};

template <>
struct Codec<core::engine_catalog::WorkingDirectoryBehavior> {
  static std::string expecting();
  static Status read(Source& s, core::engine_catalog::WorkingDirectoryBehavior& out);
  static void write(Writer& w, const core::engine_catalog::WorkingDirectoryBehavior& v);
};

template <>
struct Codec<core::engine_catalog::EngineSource> {
  static std::string expecting();
  static Status read(Source& s, core::engine_catalog::EngineSource& out);
  static void write(Writer& w, const core::engine_catalog::EngineSource& v);
};

template <>
struct Codec<core::engine_catalog::EngineInstallState> {
  static std::string expecting();
  static Status read(Source& s, core::engine_catalog::EngineInstallState& out);
  static void write(Writer& w, const core::engine_catalog::EngineInstallState& v);
};

template <>
struct Codec<core::engine_catalog::EngineDistribution> {
  static std::string expecting();
  static Status read(Source& s, core::engine_catalog::EngineDistribution& out);
  static void write(Writer& w, const core::engine_catalog::EngineDistribution& v);
};

}  // namespace sjson
