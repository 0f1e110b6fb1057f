#include "core/engine_catalog.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::engine_catalog {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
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

// ------------------------------------------------------- profile reading

tl::unexpected<CatalogError> err(std::string m) { return tl::unexpected(CatalogError{std::move(m)}); }

tl::expected<std::string, CatalogError> req_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return err(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return err(fmt::format("invalid type for `{}`, expected a string", key));
  return it->get<std::string>();
}

tl::expected<std::vector<std::string>, CatalogError> text_list(const Json& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end()) return out;
  if (!it->is_array()) return err(fmt::format("invalid type for `{}`, expected a sequence", key));
  for (const auto& e : *it) {
    if (!e.is_string()) return err(fmt::format("invalid type in `{}`, expected a string", key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

tl::expected<CapabilitySupport, CatalogError> support_of(const Json& v) {
  if (v == "supported") return CS::Supported;
  if (v == "unsupported") return CS::Unsupported;
  if (v == "unknown") return CS::Unknown;
  return err("unknown capability support, expected one of `supported`, `unsupported`, `unknown`");
}

tl::expected<EngineCapabilities, CatalogError> read_caps(const Json& o) {
  EngineCapabilities c;
  if (!o.is_object()) return err("invalid type for `negotiatedCapabilities`, expected an object");
  const std::pair<const char*, CapabilitySupport EngineCapabilities::*> fields[] = {
      {"authentication", &EngineCapabilities::authentication}, {"sessionLoad", &EngineCapabilities::session_load},
      {"mcpServers", &EngineCapabilities::mcp_servers},        {"models", &EngineCapabilities::models},
      {"modes", &EngineCapabilities::modes},                   {"slashCommands", &EngineCapabilities::slash_commands},
      {"plans", &EngineCapabilities::plans},                   {"permissions", &EngineCapabilities::permissions},
      {"images", &EngineCapabilities::images},                 {"cancellation", &EngineCapabilities::cancellation},
      {"terminal", &EngineCapabilities::terminal},             {"conduct", &EngineCapabilities::conduct}};
  for (const auto& [key, member] : fields) {
    auto it = o.find(key);
    if (it == o.end()) continue;
    auto s = support_of(*it);
    if (!s) return tl::unexpected(s.error());
    c.*member = *s;
  }
  return c;
}

tl::expected<CustomEngineProfile, CatalogError> read_profile(const Json& o) {
  if (!o.is_object()) return err("invalid type for a profile, expected an object");
  CustomEngineProfile p;
  auto key = req_text(o, "key");
  if (!key) return tl::unexpected(key.error());
  p.key = *key;
  auto name = req_text(o, "displayName");
  if (!name) return tl::unexpected(name.error());
  p.display_name = *name;
  if (auto it = o.find("publisher"); it != o.end()) {
    if (!it->is_string()) return err("invalid type for `publisher`, expected a string");
    p.publisher = it->get<std::string>();
  }
  if (auto it = o.find("version"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) return err("invalid type for `version`, expected a string");
    p.version = it->get<std::string>();
  }
  auto proto = req_text(o, "protocol");
  if (!proto) return tl::unexpected(proto.error());
  if (*proto == "acp") p.protocol = EngineProtocol::Acp;
  else if (*proto == "terminal") p.protocol = EngineProtocol::Terminal;
  else if (*proto == "builtin") p.protocol = EngineProtocol::Builtin;
  else return err(fmt::format("unknown variant `{}`, expected one of `builtin`, `acp`, `terminal`", *proto));
  auto program = req_text(o, "program");
  if (!program) return tl::unexpected(program.error());
  p.program = *program;
  auto args = text_list(o, "arguments");
  if (!args) return tl::unexpected(args.error());
  p.arguments = std::move(*args);
  auto wd = o.find("workingDirectory");
  if (wd == o.end()) return err("missing field `workingDirectory`");
  if (!wd->is_object() || !wd->contains("kind") || !(*wd)["kind"].is_string())
    return err("invalid type for `workingDirectory`, expected an object with a kind");
  const std::string kind = (*wd)["kind"].get<std::string>();
  if (kind == "workspace") {
    p.working_directory.kind = WorkingDirectoryBehavior::Workspace;
  } else if (kind == "inherit") {
    p.working_directory.kind = WorkingDirectoryBehavior::Inherit;
  } else if (kind == "fixed") {
    auto path = req_text(*wd, "path");
    if (!path) return tl::unexpected(path.error());
    p.working_directory = {WorkingDirectoryBehavior::Fixed, *path};
  } else {
    return err(fmt::format("unknown variant `{}`, expected one of `workspace`, `inherit`, `fixed`", kind));
  }
  auto pass = text_list(o, "environmentPassthrough");
  if (!pass) return tl::unexpected(pass.error());
  p.environment_passthrough = std::move(*pass);
  if (auto it = o.find("fixedEnvironment"); it != o.end()) {
    if (!it->is_object()) return err("invalid type for `fixedEnvironment`, expected a map");
    for (auto e = it->begin(); e != it->end(); ++e) {
      if (!e->is_string()) return err("invalid type in `fixedEnvironment`, expected a string");
      p.fixed_environment[e.key()] = e->get<std::string>();
    }
  }
  if (auto it = o.find("verified"); it != o.end()) {
    if (!it->is_boolean()) return err("invalid type for `verified`, expected a boolean");
    p.verified = it->get<bool>();
  }
  if (auto it = o.find("negotiatedCapabilities"); it != o.end()) {
    auto caps = read_caps(*it);
    if (!caps) return tl::unexpected(caps.error());
    p.negotiated_capabilities = *caps;
  }
  return p;
}

// The first key given twice within one object, if any.
std::optional<std::string> duplicate_key(const std::string& text) {
  std::vector<std::set<std::string>> open;
  std::optional<std::string> dup;
  using Event = nlohmann::json::parse_event_t;
  nlohmann::json::parser_callback_t cb = [&](int, Event ev, nlohmann::json& parsed) {
    if (ev == Event::object_start) {
      open.emplace_back();
    } else if (ev == Event::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (ev == Event::key && !open.empty() && parsed.is_string()) {
      if (!open.back().insert(parsed.get<std::string>()).second && !dup) dup = parsed.get<std::string>();
    }
    return true;
  };
  (void)nlohmann::json::parse(text, cb, false);
  return dup;
}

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

tl::expected<std::vector<CustomEngineProfile>, CatalogError> load_custom_profiles(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec)) || ec) return std::vector<CustomEngineProfile>{};
  auto text = util::fs::read_file(path);
  if (!text) return err(text.error());
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  if (auto dup = duplicate_key(*text)) return err(fmt::format("duplicate field `{}`", *dup));
  if (!doc.is_object()) return err("invalid type for the custom profiles file, expected an object");
  auto version = doc.find("version");
  if (version == doc.end()) return err("missing field `version`");
  if (!version->is_number_unsigned()) return err("invalid type for `version`, expected u32");
  auto profiles = doc.find("profiles");
  if (profiles == doc.end()) return err("missing field `profiles`");
  if (!profiles->is_array()) return err("invalid type for `profiles`, expected a sequence");
  if (version->get<std::uint64_t>() != 1)
    return err(fmt::format("unsupported custom profile file version: {}", version->get<std::uint64_t>()));
  std::vector<CustomEngineProfile> out;
  std::set<std::string> keys;
  for (const auto& p : *profiles) {
    auto profile = read_profile(p);
    if (!profile) return tl::unexpected(profile.error());
    if (auto bad = profile->validate()) return err(*bad);
    if (!keys.insert(profile->key).second) return err("duplicate custom profile key: " + profile->key);
    out.push_back(std::move(*profile));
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
