#include "core/engine_catalog.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "sjson/tagged.hpp"

#include "backend/engine_driver.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::engine_catalog {

namespace fs = std::filesystem;
using CS = CapabilitySupport;

namespace {

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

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
    return {CS::Unknown, CS::Unknown, CS::Unknown, CS::Unknown, CS::Unknown,     CS::Unknown,
            CS::Unknown, CS::Unknown, CS::Unknown, CS::Supported, CS::Unsupported, CS::Unknown};
  return {CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unsupported,
          CS::Unsupported, CS::Unsupported, CS::Unsupported, CS::Unknown,     CS::Supported,   CS::Unsupported};
}

bool valid_env_name(const std::string& n) {
  if (n.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(n[0])) return false;
  for (char c : n)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool has_any(const std::string& s, std::string_view chars) { return s.find_first_of(chars) != std::string::npos; }

tl::unexpected<CatalogError> err(std::string m) { return tl::unexpected(CatalogError{std::move(m)}); }

// ------------------------------------------------------- profile file

// The working-folder alternatives as the tagged form reads and writes them.
struct WdWorkspace {
  static const sjson::RecordDef<WdWorkspace>& json_record() {
    static const sjson::RecordDef<WdWorkspace> def{"variant WorkingDirectoryBehavior::Workspace", {}};
    return def;
  }
};
struct WdInherit {
  static const sjson::RecordDef<WdInherit>& json_record() {
    static const sjson::RecordDef<WdInherit> def{"variant WorkingDirectoryBehavior::Inherit", {}};
    return def;
  }
};
struct WdFixed {
  std::string path;
  static const sjson::RecordDef<WdFixed>& json_record() {
    static const sjson::RecordDef<WdFixed> def{"variant WorkingDirectoryBehavior::Fixed",
                                               {sjson::required("path", &WdFixed::path)}};
    return def;
  }
};
using WdForm = std::variant<WdWorkspace, WdInherit, WdFixed>;

// Read first and alone, so that a file of another version is named as such
// before its profiles are looked at.
struct ProfilesFileVersion {
  std::uint32_t version = 0;
  static const sjson::RecordDef<ProfilesFileVersion>& json_record() {
    static const sjson::RecordDef<ProfilesFileVersion> def{"CustomProfilesFile",
                                                           {sjson::required("version", &ProfilesFileVersion::version)}};
    return def;
  }
};

struct ProfilesFile {
  std::uint32_t version = 0;
  std::vector<CustomEngineProfile> profiles;
  static const sjson::RecordDef<ProfilesFile>& json_record() {
    static const sjson::RecordDef<ProfilesFile> def{"CustomProfilesFile", {
        sjson::required("version", &ProfilesFile::version),
        sjson::required("profiles", &ProfilesFile::profiles),
    }};
    return def;
  }
};

EngineDefinition definition_of(const CustomEngineProfile& p) {
  EngineDefinition d;
  d.key = p.key;
  d.display_name = p.display_name;
  d.publisher = p.publisher;
  d.version = p.version;
  d.protocol = p.protocol;
  d.source.kind = EngineSource::Custom;
  EngineDistribution dist;
  dist.kind = EngineDistribution::ExternalCommand;
  dist.program = p.program;
  dist.arguments = p.arguments;
  for (const auto& [k, v] : p.fixed_environment) dist.environment.emplace_back(k, v);
  d.distributions.push_back(std::move(dist));
  d.capabilities = p.verified ? p.negotiated_capabilities : default_custom_caps(p.protocol);
  d.environment_passthrough = p.environment_passthrough;
  d.working_directory = p.working_directory;
  d.install_state = {EngineInstallState::External, p.program, p.version, false};
  d.readiness = p.verified ? EngineReadiness::Ready : EngineReadiness::Unverified;
  return d;
}

}  // namespace

std::string_view protocol_name(EngineProtocol p) {
  switch (p) {
    case EngineProtocol::Builtin: return "builtin";
    case EngineProtocol::Acp: return "acp";
    case EngineProtocol::Terminal: return "terminal";
  }
  return "builtin";
}

std::string_view readiness_name(EngineReadiness r) {
  switch (r) {
    case EngineReadiness::Ready: return "Ready";
    case EngineReadiness::NotInstalled: return "NotInstalled";
    case EngineReadiness::AuthenticationRequired: return "AuthenticationRequired";
    case EngineReadiness::RuntimeMissing: return "RuntimeMissing";
    case EngineReadiness::UnsupportedOnHost: return "UnsupportedOnHost";
    case EngineReadiness::UpdateAvailable: return "UpdateAvailable";
    case EngineReadiness::Unverified: return "Unverified";
    case EngineReadiness::Unavailable: return "Unavailable";
  }
  return "Unavailable";
}

std::string_view source_name(EngineSource::Kind k) {
  switch (k) {
    case EngineSource::Builtin: return "builtin";
    case EngineSource::OfficialRegistry: return "official-registry";
    case EngineSource::InstalledManifest: return "installed-manifest";
    case EngineSource::Custom: return "custom";
  }
  return "builtin";
}

tl::expected<EngineCatalogPaths, CatalogError> EngineCatalogPaths::for_current_user() {
  fs::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) {
    config = x;
  } else if (auto home = home_dir()) {
    config = *home / ".config";
  } else {
    return tl::unexpected(CatalogError{"cannot resolve the local application data dir"});
  }
  EngineCatalogPaths p;
  p.root = config / "Wendrix";
  p.registry_cache = p.root / "registry" / "acp_registry.json";
  p.registry_metadata = p.root / "registry" / "metadata.json";
  p.registry_preferences = p.root / "config" / "registry.json";
  p.engines_dir = p.root / "engines";
  p.custom_engines = p.root / "config" / "custom_engines.json";
  p.negotiated_dir = p.root / "config" / "acp_negotiated";
  return p;
}

std::optional<std::string> CustomEngineProfile::validate() const {
  if (key.size() < 7 || key.compare(0, 7, "custom:") != 0) return "custom profile keys must use the custom: namespace";
  auto blank = [](const std::string& s) { return util::utf8::trim(s).empty() || s.find('\0') != std::string::npos; };
  if (blank(display_name)) return "custom display name must not be empty";
  if (version) {
    if (blank(*version)) return "custom engine version must not be empty";
    if (util::utf8::trim(*version) != *version || version->size() > 256 || has_any(*version, "\r\n"))
      return "custom engine version is malformed or too long";
  }
  if (protocol == EngineProtocol::Builtin) return "custom profiles must use acp or terminal protocol";
  if (util::utf8::trim(program).empty() || has_any(program, std::string_view("\0\r\n", 3)))
    return "program path is empty or malformed";
  for (const auto& a : arguments)
    if (has_any(a, std::string_view("\0\r\n", 3))) return "argument contains a control character";
  std::set<std::string> seen;
  for (const auto& n : environment_passthrough) {
    if (!valid_env_name(n)) return "invalid environment variable name: " + quoted(n);
    if (!seen.insert(n).second) return "duplicate environment pass-through name: " + n;
  }
  for (const auto& [n, v] : fixed_environment)
    if (!valid_env_name(n)) return "invalid environment variable name: " + quoted(n);
  return std::nullopt;
}

const sjson::RecordDef<EngineCapabilities>& EngineCapabilities::json_record() {
  using C = EngineCapabilities;
  static const sjson::RecordDef<C> def{"EngineCapabilities", {
      sjson::field("authentication", &C::authentication),
      sjson::field("sessionLoad", &C::session_load),
      sjson::field("mcpServers", &C::mcp_servers),
      sjson::field("models", &C::models),
      sjson::field("modes", &C::modes),
      sjson::field("slashCommands", &C::slash_commands),
      sjson::field("plans", &C::plans),
      sjson::field("permissions", &C::permissions),
      sjson::field("images", &C::images),
      sjson::field("cancellation", &C::cancellation),
      sjson::field("terminal", &C::terminal),
      sjson::field("conduct", &C::conduct),
  }};
  return def;
}

const sjson::RecordDef<CustomEngineProfile>& CustomEngineProfile::json_record() {
  using P = CustomEngineProfile;
  static const sjson::RecordDef<P> def{"CustomEngineProfile", {
      sjson::required("key", &P::key),
      sjson::required("displayName", &P::display_name),
      sjson::field("publisher", &P::publisher),
      sjson::field("version", &P::version, {.skip_if_none = true}),
      sjson::required("protocol", &P::protocol),
      sjson::required("program", &P::program),
      sjson::field("arguments", &P::arguments),
      sjson::required("workingDirectory", &P::working_directory),
      sjson::field("environmentPassthrough", &P::environment_passthrough),
      sjson::field("fixedEnvironment", &P::fixed_environment),
      sjson::field("verified", &P::verified),
      sjson::field("negotiatedCapabilities", &P::negotiated_capabilities),
      sjson::field("authMethods", &P::auth_methods),
  }};
  return def;
}

tl::expected<std::vector<CustomEngineProfile>, CatalogError> load_custom_profiles(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec)) || ec) return std::vector<CustomEngineProfile>{};
  auto text = util::fs::read_file(path);
  if (!text) return err(text.error());
  auto head = sjson::from_text<ProfilesFileVersion>(*text);
  if (!head) return err(head.error().text());
  if (head->version != 1) return err(fmt::format("unsupported custom profile file version: {}", head->version));
  auto file = sjson::from_text<ProfilesFile>(*text);
  if (!file) return err(file.error().text());
  std::vector<CustomEngineProfile> out;
  std::set<std::string> keys;
  for (auto& profile : file->profiles) {
    if (auto bad = profile.validate()) return err(*bad);
    if (!keys.insert(profile.key).second) return err("duplicate custom profile key: " + profile.key);
    out.push_back(std::move(profile));
  }
  return out;
}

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
    EngineDefinition d;
    d.key = std::string(BuiltinEngineId(r.id).id());
    d.display_name = r.name;
    d.publisher = r.publisher;
    d.protocol = EngineProtocol::Builtin;
    d.readiness = EngineReadiness::Unverified;
    d.source.kind = EngineSource::Builtin;
    EngineDistribution dist;
    dist.kind = EngineDistribution::BuiltinDriver;
    d.distributions.push_back(dist);
    d.capabilities = d.key == "antigravity" ? antigravity_caps() : standard_caps();
    out.push_back(std::move(d));
  }
  return out;
}

std::map<std::string, std::string> explicit_aliases() {
  return {{"claude-acp", "claude-code"}, {"codex-acp", "codex"}, {"grok-build", "grok"},
          {"kimi", "kimi-code"},         {"opencode", "opencode"}};
}

tl::expected<EngineCatalog, CatalogError> EngineCatalog::load_offline(const EngineCatalogPaths& paths) {
  // The official registry snapshot and managed installations are not part
  // of this build: the catalogue holds the built-in engines and the user's
  // custom profiles.
  auto profiles = load_custom_profiles(paths.custom_engines);
  if (!profiles) return tl::unexpected(profiles.error());
  EngineCatalog c;
  c.definitions = builtin_definitions();
  std::set<std::string> keys;
  for (const auto& d : c.definitions) keys.insert(d.key);
  for (const auto& p : *profiles) {
    if (auto bad = p.validate()) return err(*bad);
    if (!keys.insert(p.key).second) return err("duplicate custom engine key: " + p.key);
    c.definitions.push_back(definition_of(p));
  }
  c.aliases = explicit_aliases();
  return c;
}

const EngineDefinition* EngineCatalog::resolve(std::string_view key) const {
  if (key.empty()) return nullptr;
  for (const auto& d : definitions)
    if (d.key == key) return &d;
  auto a = aliases.find(std::string(key));
  if (a == aliases.end()) return nullptr;
  for (const auto& d : definitions)
    if (d.key == a->second) return &d;
  return nullptr;
}

}  // namespace core::engine_catalog

namespace sjson {

template <>
struct TaggedNames<core::engine_catalog::WdForm> {
  static constexpr std::string_view name = "WorkingDirectoryBehavior";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> variants{
      {{"workspace", 0}, {"inherit", 1}, {"fixed", 2}}};
};

using core::engine_catalog::WorkingDirectoryBehavior;
using core::engine_catalog::WdForm;

std::string Codec<WorkingDirectoryBehavior>::expecting() { return Codec<WdForm>::expecting(); }

Status Codec<WorkingDirectoryBehavior>::read(Source& s, WorkingDirectoryBehavior& out) {
  WdForm form;
  if (auto st = Codec<WdForm>::read(s, form); !st) return st;
  switch (form.index()) {
    case 0: out = {WorkingDirectoryBehavior::Workspace, {}}; break;
    case 1: out = {WorkingDirectoryBehavior::Inherit, {}}; break;
    default: out = {WorkingDirectoryBehavior::Fixed, std::get<2>(form).path}; break;
  }
  return {};
}

void Codec<WorkingDirectoryBehavior>::write(Writer& w, const WorkingDirectoryBehavior& v) {
  WdForm form;
  switch (v.kind) {
    case WorkingDirectoryBehavior::Workspace: form = core::engine_catalog::WdWorkspace{}; break;
    case WorkingDirectoryBehavior::Inherit: form = core::engine_catalog::WdInherit{}; break;
    case WorkingDirectoryBehavior::Fixed: form = core::engine_catalog::WdFixed{v.path}; break;
  }
  Codec<WdForm>::write(w, form);
}

}  // namespace sjson
