// Assembling the catalogue from its files, and the negotiated ACP settings
// it applies.
#include <sys/stat.h>

#include <chrono>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/engine_driver.hpp"
#include "core/engines/engine_catalog.hpp"
#include "logging.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::engine_catalog {

namespace fs = std::filesystem;
using CS = CapabilitySupport;

namespace {

tl::unexpected<CatalogError> err(std::string m) { return tl::unexpected(CatalogError{std::move(m)}); }

EngineCapabilities standard_caps() {
  return {CS::Supported, CS::Supported, CS::Supported, CS::Supported, CS::Supported, CS::Unknown,
          CS::Supported, CS::Supported, CS::Unknown,   CS::Supported, CS::Supported, CS::Supported};
}

EngineCapabilities antigravity_caps() {
  return {CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unknown,
          CS::Unknown,     CS::Unsupported, CS::Unknown,     CS::Unknown,     CS::Supported,   CS::Unsupported};
}

EngineCapabilities default_custom_caps(EngineProtocol p) {
  if (p == EngineProtocol::Acp)
    return {CS::Unknown, CS::Unknown, CS::Unknown, CS::Unknown, CS::Unknown,   CS::Unknown,
            CS::Unknown, CS::Unknown, CS::Unknown, CS::Supported, CS::Unsupported, CS::Unknown};
  return {CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unsupported,
          CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unknown,     CS::Supported,   CS::Unsupported};
}

EngineDefinition definition_of(CustomEngineProfile p) {
  EngineDefinition d;
  d.key = EngineKey::unchecked(std::move(p.key));
  d.display_name = std::move(p.display_name);
  d.publisher = std::move(p.publisher);
  d.version = p.version;
  d.source.kind = EngineSource::Custom;
  d.protocol = p.protocol;
  EngineDistribution dist;
  dist.kind = EngineDistribution::ExternalCommand;
  dist.program = p.program;
  dist.arguments = p.arguments;
  dist.environment = p.fixed_environment;
  d.distributions.push_back(std::move(dist));
  d.capabilities = p.verified ? p.negotiated_capabilities : default_custom_caps(p.protocol);
  d.auth_methods = std::move(p.auth_methods);
  d.environment_passthrough = std::move(p.environment_passthrough);
  d.working_directory = p.working_directory;
  d.install_state = {EngineInstallState::External, std::move(p.program), p.version, false};
  d.readiness = p.verified ? EngineReadiness::Ready : EngineReadiness::Unverified;
  return d;
}

// Paths compared component by component.
int compare_paths(const std::string& a, const std::string& b) { return fs::path(a).compare(fs::path(b)); }

// True when the newcomer replaces the retained installation.
bool prefer(const InstalledEngineManifest& newcomer, const InstalledEngineManifest& retained,
            const std::optional<std::string>& listed_version) {
  if (listed_version) {
    const bool n = newcomer.installed_version == *listed_version;
    const bool r = retained.installed_version == *listed_version;
    if (n != r) return n;
  }
  auto nv = parse_semver(newcomer.installed_version);
  auto rv = parse_semver(retained.installed_version);
  if (nv.has_value() != rv.has_value()) return nv.has_value();
  const int order = nv ? compare_semver(*nv, *rv) : newcomer.installed_version.compare(retained.installed_version);
  if (order != 0) return order > 0;
  if (newcomer.verified != retained.verified) return newcomer.verified;
  return compare_paths(newcomer.program, retained.program) > 0;
}

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<std::uint64_t>(s.count()) : 0;
}

}  // namespace

// ---------------------------------------------------------- built-ins

std::vector<EngineDefinition> builtin_definitions() {
  using backend::engine_driver::BuiltinEngineId;
  struct Row {
    BuiltinEngineId::Value id;
    const char* name;
    const char* publisher;
  };
  const Row rows[] = {{BuiltinEngineId::ClaudeCode, "Claude Code", "Anthropic"},
                      {BuiltinEngineId::OpenCode, "OpenCode", "Anomaly"},
                      {BuiltinEngineId::Codex, "Codex CLI", "OpenAI"},
                      {BuiltinEngineId::KimiCode, "Kimi Code CLI", "Moonshot AI"},
                      {BuiltinEngineId::Grok, "Grok Build", "xAI"},
                      {BuiltinEngineId::Antigravity, "Antigravity CLI", "Google"},
                      {BuiltinEngineId::Muse, "Duza Rovi", "Meta"}};
  std::vector<EngineDefinition> out;
  for (const auto& r : rows) {
    const std::string id(BuiltinEngineId(r.id).id());
    EngineDefinition d;
    d.key = EngineKey::unchecked(id);
    d.display_name = r.name;
    d.publisher = r.publisher;
    d.description = "Wendrix-certified built-in launch driver";
    d.authors = {r.publisher};
    d.featured = true;
    d.source.kind = EngineSource::Builtin;
    d.source.builtin_id = id;
    d.protocol = EngineProtocol::Builtin;
    EngineDistribution dist;
    dist.kind = EngineDistribution::BuiltinDriver;
    dist.driver = id;
    d.distributions.push_back(std::move(dist));
    d.capabilities = id == "antigravity" ? antigravity_caps() : standard_caps();
    d.install_state.kind = EngineInstallState::Unknown;
    d.readiness = EngineReadiness::Unverified;
    out.push_back(std::move(d));
  }
  return out;
}

// ------------------------------------------------- managed installs

tl::expected<std::vector<fs::path>, CatalogError> sorted_directories(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return tl::unexpected(CatalogError::io(ec));
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const auto type = it->symlink_status(tec).type();
    if (!tec && type == fs::file_type::directory) out.push_back(it->path());
  }
  if (ec) return tl::unexpected(CatalogError::io(ec));
  std::sort(out.begin(), out.end());
  return out;
}

tl::expected<std::map<EngineKey, InstalledEngineManifest>, CatalogError> preferred_installed_manifests(
    const std::vector<EngineDefinition>& definitions, std::vector<InstalledEngineManifest> installations) {
  std::map<EngineKey, std::string> versions;
  for (const auto& d : definitions)
    if (d.version) versions.emplace(d.key, *d.version);
  std::map<EngineKey, InstalledEngineManifest> chosen;
  for (auto& m : installations) {
    if (auto bad = m.validate()) return err(*bad);
    const EngineKey key = m.definition.key;
    auto at = chosen.find(key);
    if (at == chosen.end()) {
      chosen.emplace(key, std::move(m));
      continue;
    }
    auto v = versions.find(key);
    if (prefer(m, at->second, v == versions.end() ? std::nullopt : std::optional<std::string>(v->second)))
      at->second = std::move(m);
  }
  return chosen;
}

// ---------------------------------------------------------- assembly

tl::expected<EngineCatalog, CatalogError> EngineCatalog::assemble(RegistrySnapshot snapshot, RegistrySourceState source,
                                                                  std::vector<InstalledEngineManifest> installations,
                                                                  std::vector<CustomEngineProfile> profiles) {
  EngineCatalog c;
  c.registry_source = std::move(source);
  c.definitions = builtin_definitions();
  for (auto& d : snapshot.definitions) c.definitions.push_back(std::move(d));
  std::map<EngineKey, std::size_t> index;
  for (std::size_t i = 0; i < c.definitions.size(); ++i)
    if (!index.emplace(c.definitions[i].key, i).second)
      return err(fmt::format("duplicate engine definition key: {}", c.definitions[i].key));

  auto chosen = preferred_installed_manifests(c.definitions, std::move(installations));
  if (!chosen) return tl::unexpected(chosen.error());
  for (auto& [key, m] : *chosen) {
    const EngineInstallState managed{EngineInstallState::Managed, m.program, m.installed_version, m.verified};
    const EngineReadiness by_verification = m.verified ? EngineReadiness::Ready : EngineReadiness::Unverified;
    if (auto at = index.find(key); at != index.end()) {
      EngineDefinition& d = c.definitions[at->second];
      d.install_state = managed;
      d.readiness = d.version && *d.version != m.installed_version ? EngineReadiness::UpdateAvailable : by_verification;
      continue;
    }
    // An installation whose registry entry is gone keeps its own definition.
    EngineDefinition d = std::move(m.definition);
    std::optional<std::string> registry_id;
    if (d.source.kind == EngineSource::OfficialRegistry || d.source.kind == EngineSource::InstalledManifest)
      registry_id = d.source.registry_id;
    d.source = {};
    d.source.kind = EngineSource::InstalledManifest;
    d.source.registry_id = std::move(registry_id);
    d.registry_present = false;
    d.install_state = managed;
    d.readiness = by_verification;
    index.emplace(key, c.definitions.size());
    c.definitions.push_back(std::move(d));
  }

  for (auto& p : profiles) {
    if (auto bad = p.validate()) return err(*bad);
    const EngineKey key = EngineKey::unchecked(p.key);
    if (index.count(key)) return err(fmt::format("duplicate custom engine key: {}", key));
    index.emplace(key, c.definitions.size());
    c.definitions.push_back(definition_of(std::move(p)));
  }
  c.aliases = explicit_aliases();
  return c;
}

void EngineCatalog::apply_negotiated_settings(const fs::path& negotiated_dir) {
  for (auto& d : definitions) {
    if (d.protocol != EngineProtocol::Acp || d.source.kind == EngineSource::Builtin) continue;
    std::optional<std::string> version;
    if (d.install_state.kind == EngineInstallState::Managed || d.install_state.kind == EngineInstallState::External)
      version = d.install_state.version;
    if (!version && d.install_state.kind != EngineInstallState::Managed) version = d.version;
    if (!version || util::utf8::trim(util::utf8::lossy(*version)).empty()) continue;
    auto loaded = load_negotiated_settings(negotiated_dir, d.key.str(), *version);
    if (!loaded) {
      logging::logger("core::engine_catalog")
          ->warn("ignoring invalid negotiated ACP settings: {} engine={} version={}", loaded.error().message, d.key.str(),
                 *version);
      continue;
    }
    if (!*loaded) continue;
    const NegotiatedEngineSettings& s = **loaded;
    d.capabilities = s.capabilities;
    d.auth_methods = s.auth_methods;
    if (s.authentication_required &&
        (d.readiness == EngineReadiness::Ready || d.readiness == EngineReadiness::UpdateAvailable ||
         d.readiness == EngineReadiness::Unverified))
      d.readiness = EngineReadiness::AuthenticationRequired;
    negotiated[d.key] = std::move(**loaded);
  }
}

tl::expected<EngineCatalog, CatalogError> EngineCatalog::load_offline(const EngineCatalogPaths& paths) {
  return load_offline_at(paths, unix_now());
}

tl::expected<EngineCatalog, CatalogError> EngineCatalog::load_offline_at(const EngineCatalogPaths& paths,
                                                                         std::uint64_t now) {
  const RegistryCacheMetadata meta = read_registry_metadata(paths.registry_metadata);

  // The cached copy when it is usable; otherwise, silently, the snapshot
  // built into the program.
  std::optional<RegistrySnapshot> snapshot;
  RegistryOrigin origin = RegistryOrigin::Cached;
  if (auto cached = util::fs::read_file(paths.registry_cache); cached && util::utf8::valid(*cached))
    if (auto parsed = parse_registry_snapshot(*cached)) snapshot = std::move(*parsed);
  if (!snapshot) {
    auto embedded = parse_registry_snapshot(embedded_registry_document());
    if (!embedded) return tl::unexpected(embedded.error());
    if (embedded->definitions.size() != 38)
      return err(fmt::format("embedded registry must contain 38 agents, found {}", embedded->definitions.size()));
    snapshot = std::move(*embedded);
    origin = RegistryOrigin::Embedded;
  }

  RegistrySourceState source;
  source.fetched_at_unix_seconds = meta.fetched_at_unix_seconds;
  source.version = snapshot->version;
  source.etag = meta.etag;
  source.last_modified = meta.last_modified;
  source.refresh_due = !meta.checked_at_unix_seconds ||
                       (now > *meta.checked_at_unix_seconds ? now - *meta.checked_at_unix_seconds : 0) >= 86'400;
  source.origin = origin;

  std::vector<InstalledEngineManifest> installations;
  std::error_code ec;
  (void)fs::status(paths.engines_dir, ec);
  if (!ec) {
    auto engines = sorted_directories(paths.engines_dir);
    if (!engines) return tl::unexpected(engines.error());
    for (const auto& engine : *engines) {
      auto versions = sorted_directories(engine);
      if (!versions) return tl::unexpected(versions.error());
      for (const auto& version : *versions) {
        const fs::path file = version / "manifest.json";
        std::error_code fec;
        if (!fs::is_regular_file(fs::status(file, fec)) || fec) continue;
        auto bytes = util::fs::read_file(file);
        if (!bytes) return err(bytes.error());
        auto m = sjson::from_text<InstalledEngineManifest>(*bytes);
        if (!m) return err(fmt::format("{}: {}", util::utf8::lossy(file.native()), m.error().text()));
        if (auto bad = m->validate()) return err(*bad);
        installations.push_back(std::move(*m));
      }
    }
  }

  auto profiles = load_custom_profiles(paths.custom_engines);
  if (!profiles) return tl::unexpected(profiles.error());

  auto catalog = assemble(std::move(*snapshot), std::move(source), std::move(installations), std::move(*profiles));
  if (!catalog) return catalog;
  catalog->apply_negotiated_settings(paths.negotiated_dir);
  return catalog;
}

const EngineDefinition* EngineCatalog::resolve(std::string_view key) const {
  if (key.empty() || validate_engine_key(key)) return nullptr;
  for (const auto& d : definitions)
    if (d.key == key) return &d;
  auto a = aliases.find(std::string(key));
  if (a == aliases.end()) return nullptr;
  for (const auto& d : definitions)
    if (d.key == a->second) return &d;
  return nullptr;
}

const NegotiatedEngineSettings* EngineCatalog::negotiated_settings(const EngineDefinition& definition) const {
  auto it = negotiated.find(definition.key);
  return it == negotiated.end() ? nullptr : &it->second;
}

// ------------------------------------------------ negotiated settings

const sjson::RecordDef<NegotiatedConfigValue>& NegotiatedConfigValue::json_record() {
  using V = NegotiatedConfigValue;
  static const sjson::RecordDef<V> def{"NegotiatedConfigValue", {
      sjson::required("value", &V::value),
      sjson::required("name", &V::name),
      sjson::field("description", &V::description),
  }};
  return def;
}

const sjson::RecordDef<NegotiatedConfigOption>& NegotiatedConfigOption::json_record() {
  using O = NegotiatedConfigOption;
  static const sjson::RecordDef<O> def{"NegotiatedConfigOption", {
      sjson::required("id", &O::id),
      sjson::required("name", &O::name),
      sjson::field("description", &O::description),
      sjson::field("category", &O::category),
      sjson::field("kind", &O::kind),
      sjson::field("currentValue", &O::current_value),
      sjson::field("values", &O::values),
  }};
  return def;
}

const sjson::RecordDef<NegotiatedTerminalAuthMethod>& NegotiatedTerminalAuthMethod::json_record() {
  using T = NegotiatedTerminalAuthMethod;
  static const sjson::RecordDef<T> def{"NegotiatedTerminalAuthMethod", {
      sjson::field("arguments", &T::arguments),
      sjson::field("environment", &T::environment),
  }};
  return def;
}

const sjson::RecordDef<NegotiatedEngineSettings>& NegotiatedEngineSettings::json_record() {
  using S = NegotiatedEngineSettings;
  static const sjson::RecordDef<S> def{"NegotiatedEngineSettings", {
      sjson::required("schemaVersion", &S::schema_version),
      sjson::required("engine", &S::engine),
      sjson::required("engineVersion", &S::engine_version),
      sjson::field("protocolVersion", &S::protocol_version),
      sjson::field("capabilities", &S::capabilities),
      sjson::field("authMethods", &S::auth_methods),
      sjson::field("terminalAuthMethods", &S::terminal_auth_methods),
      sjson::field("authenticationRequired", &S::authentication_required),
      sjson::field("sessionConfigOptions", &S::session_config_options),
      sjson::required("updatedAtUnixSeconds", &S::updated_at_unix_seconds),
  }};
  return def;
}

fs::path negotiated_settings_path(const fs::path& dir, std::string_view key, std::string_view version) {
  std::string input(key);
  input.push_back('\0');
  input.append(version);
  const std::string name = util::digest::sha256_hex(input);
  return dir / (name + ".json");
}

std::optional<std::string> validate_negotiated_identity(std::string_view key, std::string_view version) {
  const bool bounded = !version.empty() && util::utf8::valid(version) && !util::utf8::trim(version).empty() &&
                       util::utf8::trim(version) == version && version.size() <= 256 &&
                       version.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
  if (!bounded) return std::string("negotiated ACP settings require an exact, bounded engine version");
  if (!key.starts_with("registry:") && !key.starts_with("custom:"))
    return std::string("negotiated ACP settings are only stored for dynamic engines");
  return std::nullopt;
}

namespace {

bool within(const std::string& s, std::size_t max) { return bounded_text(s, max).has_value(); }
bool filled_within(const std::string& s, std::size_t max) {
  return within(s, max) && util::utf8::valid(s) && !util::utf8::trim(s).empty();
}

}  // namespace

std::optional<std::string> validate_terminal_auth_method(const NegotiatedTerminalAuthMethod& m) {
  if (m.arguments.size() > 64 || m.environment.size() > 64)
    return std::string("terminal authentication command exceeds item limits");
  std::size_t total = 0;
  for (const auto& a : m.arguments) {
    if (!within(a, 4096)) return std::string("terminal authentication argument is malformed or too long");
    total += a.size();
  }
  for (const auto& [name, value] : m.environment) {
    if (auto bad = validate_environment({{name, value}})) return bad;
    if (!within(value, 16384)) return std::string("terminal authentication environment value is malformed or too long");
    total += name.size() + value.size();
  }
  if (total > 65536) return std::string("terminal authentication command exceeds the payload limit");
  return std::nullopt;
}

std::optional<std::string> validate_negotiated_settings(const NegotiatedEngineSettings& s, std::string_view key,
                                                        std::string_view version) {
  if (s.schema_version != 1) return fmt::format("unsupported negotiated ACP settings version: {}", s.schema_version);
  if (s.engine != key || s.engine_version != version)
    return std::string("negotiated ACP settings do not match the requested engine version");
  bool too_many = s.auth_methods.size() > 64 || s.terminal_auth_methods.size() > 64 || s.session_config_options.size() > 128;
  for (const auto& o : s.session_config_options) too_many = too_many || o.values.size() > 512;
  if (too_many) return std::string("negotiated ACP settings contain too many configuration options");

  bool ok = within(s.protocol_version, 128);
  for (const auto& m : s.auth_methods)
    ok = ok && filled_within(m.id, 256) && within(m.name, 1024) && within(m.description, 4096) && within(m.kind, 64);
  for (const auto& o : s.session_config_options) {
    ok = ok && filled_within(o.id, 256) && within(o.name, 1024) && within(o.description, 4096) &&
         within(o.category, 128) && within(o.kind, 64) && within(o.current_value, 512);
    for (const auto& v : o.values)
      ok = ok && filled_within(v.value, 512) && within(v.name, 1024) && within(v.description, 4096);
  }
  for (const auto& [id, command] : s.terminal_auth_methods) {
    bool has_method = false;
    for (const auto& m : s.auth_methods)
      has_method = has_method || (m.id == id && util::utf8::ascii_iequals(m.kind, "terminal"));
    ok = ok && has_method && !validate_terminal_auth_method(command);
  }
  if (!ok) return std::string("negotiated ACP settings contain malformed display metadata");
  return std::nullopt;
}

tl::expected<std::optional<NegotiatedEngineSettings>, CatalogError> load_negotiated_settings(const fs::path& dir,
                                                                                             std::string_view key,
                                                                                             std::string_view version) {
  if (auto bad = validate_negotiated_identity(key, version)) return err(*bad);
  const fs::path file = negotiated_settings_path(dir, key, version);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<NegotiatedEngineSettings>();
  if (st.st_size > 1'048'576) return err("negotiated ACP settings exceed the 1 MiB safety limit");
  auto text = util::fs::read_file(file);
  if (!text) return err(text.error());
  auto s = sjson::from_text<NegotiatedEngineSettings>(*text);
  if (!s) return tl::unexpected(CatalogError::json(s.error()));
  if (auto bad = validate_negotiated_settings(*s, key, version)) return err(*bad);
  return std::optional<NegotiatedEngineSettings>(std::move(*s));
}

}  // namespace core::engine_catalog
