#include "core/engines/engine_catalog_api.hpp"

#include <ctime>

#include <fmt/format.h>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "backend/muse_release.hpp"
#include "core/engines/engines.hpp"
#include "util/utf8.hpp"

namespace core::engine_catalog_api {

using namespace core::engine_catalog;

namespace {

// The host names shown in the host-support and checksum sentences.
constexpr std::string_view kHostName = "Linux";
constexpr std::string_view kAliasSentence =
    "The compatibility alias {} resolves to built-in {}; this namespaced registry adapter remains separately "
    "selectable.";

std::string path_text(const std::filesystem::path& p) { return util::utf8::lossy(p.native()); }

// The platform word without its system prefix, or empty.
std::string_view arch_of(std::string_view platform) {
  for (std::string_view prefix : {"windows-", "linux-", "darwin-"}) {
    if (platform.substr(0, prefix.size()) == prefix) return platform.substr(prefix.size());
  }
  return {};
}

bool supported(CapabilitySupport s) { return s == CapabilitySupport::Supported; }

bool is_blank(std::string_view s) { return util::utf8::trim(s).empty(); }

bool host_native(const EngineDistribution& d) {
  return d.kind == EngineDistribution::NativeBinary && d.platform == kHostPlatform;
}

bool managed_capable(const EngineDefinition& def) {
  return def.source.kind == EngineSource::OfficialRegistry && def.registry_present;
}

std::filesystem::path install_folder(const EngineDefinition& def, const std::filesystem::path& engines_dir) {
  const bool registry = def.source.kind == EngineSource::OfficialRegistry ||
                        (def.source.kind == EngineSource::InstalledManifest && def.source.registry_id);
  if (!registry || !def.source.registry_id) return {};
  return engines_dir / *def.source.registry_id / def.version.value_or("");
}

struct ReadinessText {
  std::string_view word, title;
};

ReadinessText readiness_text(EngineReadiness r) {
  switch (r) {
    case EngineReadiness::Ready: return {"ready", "Ready"};
    case EngineReadiness::NotInstalled: return {"not-installed", "Not installed"};
    case EngineReadiness::AuthenticationRequired: return {"authentication-required", "Authentication required"};
    case EngineReadiness::RuntimeMissing: return {"runtime-missing", "Runtime missing"};
    case EngineReadiness::UnsupportedOnHost: return {"unsupported-on-host", ""};
    case EngineReadiness::UpdateAvailable: return {"update-available", "Update available"};
    case EngineReadiness::Unverified: return {"unverified", "Unverified"};
    case EngineReadiness::Unavailable: return {"unavailable", "Unavailable"};
  }
  return {"unavailable", "Unavailable"};
}

std::string readiness_message(EngineReadiness r, const Json* legacy, bool unsigned_native) {
  switch (r) {
    case EngineReadiness::Ready: return "Installed and ready.";
    case EngineReadiness::NotInstalled: {
      Json hint = legacy_value(legacy, "install_hint", Json());
      if (hint.is_string() && !hint.get_ref<const std::string&>().empty()) return hint.get<std::string>();
      return "Install or detect this engine before launching.";
    }
    case EngineReadiness::AuthenticationRequired:
      return "Complete one of the authentication methods advertised by the agent.";
    case EngineReadiness::RuntimeMissing: return "The required Node or uv runtime is not available.";
    case EngineReadiness::UnsupportedOnHost:
      return fmt::format("The registry entry ships no distribution that runs on {}.", kHostName);
    case EngineReadiness::UpdateAvailable: return "A newer pinned registry version is available.";
    case EngineReadiness::Unverified:
      if (unsigned_native)
        return fmt::format(
            "The {} native archive has no SHA-256 checksum. Wendrix will not manage this installation; use an "
            "externally installed executable or custom command.",
            kHostName);
      return "This engine has not completed the required ACP verification handshake.";
    case EngineReadiness::Unavailable: return "No current definition can satisfy this engine selection.";
  }
  return {};
}

std::string fetched_text(const RegistrySourceState& s, std::uint64_t add) {
  if (!s.fetched_at_unix_seconds) return {};
  std::uint64_t t = *s.fetched_at_unix_seconds;
  if (t > UINT64_MAX - add) return {};
  return rfc3339_utc(t + add);
}

Json registry_source_object(const EngineCatalog& catalog, std::string_view kind, std::string_view name,
                            std::string_view status, std::string_view message, bool fresh, bool offline) {
  const auto& s = catalog.registry_source;
  return source_object(kind, name, status, message, registry_document_url(), fetched_text(s, 0),
                       fetched_text(s, 86'400), s.etag.value_or(""), fresh, offline);
}

Json engine_source(const EngineCatalog& catalog, const EngineDefinition& def) {
  const auto& rs = catalog.registry_source;
  switch (def.source.kind) {
    case EngineSource::Builtin:
      return source_object("builtin", "Wendrix", "certified", "Wendrix-certified built-in launch driver.", "", "", "",
                           "", true, true);
    case EngineSource::OfficialRegistry: {
      std::string status = "available", message;
      if (def.alias_for) {
        status = "alias";
        message = fmt::format(fmt::runtime(kAliasSentence), Json(def.source.registry_id.value_or("")).dump(),
                              def.alias_for->str());
      }
      return registry_source_object(catalog, "registry", "Official ACP Registry", status, message,
                                    rs.origin != RegistryOrigin::Embedded && !rs.refresh_due,
                                    rs.origin == RegistryOrigin::Embedded);
    }
    case EngineSource::InstalledManifest: {
      std::string url = def.source.registry_id ? registry_document_url() : "";
      if (def.source.registry_id && !def.registry_present)
        return source_object("installed", "Wendrix managed engine", "removed",
                             "The originating official-registry entry has been removed; the pinned local installation "
                             "is preserved with managed changes disabled.",
                             url, "", "", "", false, true);
      return source_object("installed", "Wendrix managed engine", "installed",
                           "Loaded from an Wendrix-managed installation manifest.", url, "", "", "", false, true);
    }
    case EngineSource::Custom:
      return source_object("custom", "Custom engine profile",
                           def.readiness == EngineReadiness::Ready ? "verified" : "unverified",
                           "User-local custom command; registry-managed install and update are unavailable.", "", "",
                           "", "", false, true);
  }
  return Json::object();
}

bool program_found(const std::string& program) {
  namespace u = backend::engine_driver::unix;
  if (u::existing_file(program)) return true;
  return util::utf8::valid(program) && u::which_unix(program).has_value();
}

EngineReadiness decide_readiness(const EngineDefinition& def, bool uv_available) {
  if (def.install_state.kind == EngineInstallState::NotInstalled && unsigned_native_only(def.distributions))
    return EngineReadiness::Unverified;
  if (def.readiness != EngineReadiness::NotInstalled || def.install_state.kind != EngineInstallState::NotInstalled ||
      def.distributions.empty())
    return def.readiness;
  bool runtime_package = false;
  for (const auto& d : def.distributions) {
    switch (d.kind) {
      case EngineDistribution::NativeBinary:
        if (d.platform == kHostPlatform && !is_blank(d.archive) && !is_blank(d.command) && d.sha256 &&
            !is_blank(*d.sha256))
          return EngineReadiness::NotInstalled;
        break;
      case EngineDistribution::Npx:
        if (!is_blank(d.package)) return EngineReadiness::NotInstalled;
        break;
      case EngineDistribution::Uvx:
        if (!is_blank(d.package)) {
          runtime_package = true;
          if (uv_available) return EngineReadiness::NotInstalled;
        }
        break;
      case EngineDistribution::ExternalCommand:
        if (program_found(d.program)) return EngineReadiness::NotInstalled;
        break;
      case EngineDistribution::BuiltinDriver: break;
    }
  }
  return runtime_package ? EngineReadiness::RuntimeMissing : EngineReadiness::NotInstalled;
}

bool open_source(const std::optional<std::string>& license) {
  std::string t(util::utf8::trim(license.value_or("")));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return !(t.empty() || t == "commercial" || t == "unlicensed" || t == "proprietary" || t == "closed-source");
}

bool host_supported(const EngineDefinition& def) {
  if (def.source.kind == EngineSource::Builtin || def.source.kind == EngineSource::Custom) return true;
  for (const auto& d : def.distributions) {
    if (d.kind == EngineDistribution::Npx || d.kind == EngineDistribution::Uvx ||
        d.kind == EngineDistribution::ExternalCommand || host_native(d))
      return true;
  }
  return false;
}

bool managed_install(const EngineDefinition& def) {
  if (!managed_capable(def)) return false;
  for (const auto& d : def.distributions) {
    if (d.kind == EngineDistribution::Npx || d.kind == EngineDistribution::Uvx) return true;
    if (host_native(d) && d.sha256 && !d.sha256->empty()) return true;
  }
  return false;
}

Json capabilities_object(const EngineDefinition& def) {
  const bool builtin = def.protocol == EngineProtocol::Builtin;
  return capabilities_json(def.capabilities, builtin || def.protocol == EngineProtocol::Terminal,
                           builtin || def.protocol == EngineProtocol::Acp,
                           builtin && (def.key == "codex" || def.key == "opencode" || def.key == "claude-code"));
}

const NegotiatedConfigOption* find_option(const NegotiatedEngineSettings& s, std::string_view category) {
  for (const auto& o : s.session_config_options)
    if (o.kind == "select" && o.category == category) return &o;
  return nullptr;
}

}  // namespace

std::string rfc3339_utc(std::uint64_t unix_seconds) {
  if (unix_seconds > static_cast<std::uint64_t>(253402300799)) return {};  // after 9999-12-31T23:59:59Z
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

Json source_object(std::string_view kind, std::string_view name, std::string_view status, std::string_view message,
                   std::string_view url, std::string_view fetched_at, std::string_view expires_at,
                   std::string_view etag, bool fresh, bool offline) {
  Json j = Json::object();
  j["kind"] = kind;
  j["name"] = name;
  j["status"] = status;
  j["message"] = message;
  j["url"] = url;
  j["fetched_at"] = fetched_at;
  j["expires_at"] = expires_at;
  j["etag"] = etag;
  j["fresh"] = fresh;
  j["offline"] = offline;
  return j;
}

Json legacy_value(const Json* entry, std::string_view member, Json fallback) {
  if (entry && entry->is_object()) {
    auto it = entry->find(member);
    if (it != entry->end()) return *it;
  }
  return fallback;
}

bool unsigned_native_only(const std::vector<EngineDistribution>& distributions) {
  bool any_host_native = false;
  for (const auto& d : distributions) {
    if (d.kind == EngineDistribution::Npx || d.kind == EngineDistribution::Uvx) return false;
    if (host_native(d)) {
      any_host_native = true;
      if (d.sha256 && !d.sha256->empty()) return false;
    }
  }
  return any_host_native;
}

Json distribution_common(std::string_view kind, std::string_view package, std::string_view version,
                         std::string_view url, std::string_view sha256, std::string_view platform,
                         std::string_view arch, std::string_view runtime, std::string_view destination,
                         std::string_view integrity, std::string_view command,
                         const std::vector<std::string>& arguments, bool managed, bool verified) {
  Json j = Json::object();
  j["kind"] = kind;
  j["package"] = package;
  j["version"] = version;
  j["url"] = url;
  j["sha256"] = sha256;
  j["platform"] = platform;
  j["arch"] = arch;
  j["runtime"] = runtime;
  j["destination"] = destination;
  j["integrity"] = integrity;
  j["command"] = command;
  j["args"] = arguments;
  j["managed"] = managed;
  j["verified"] = verified;
  return j;
}

Json distribution_preview(const EngineDefinition& def, const EngineDistribution& d,
                          const std::filesystem::path& engines_dir) {
  const std::string version = def.version.value_or("");
  const std::string dest = path_text(install_folder(def, engines_dir));
  // Packages run through the host's own runtimes.
  const std::string_view host_arch = arch_of(kHostPlatform);
  switch (d.kind) {
    case EngineDistribution::BuiltinDriver:
      return distribution_common("builtin", "", version, "", "", "", "", "builtin", "", "builtin", d.driver, {},
                                 false, true);
    case EngineDistribution::NativeBinary:
      return distribution_common("binary", "", version, d.archive, d.sha256.value_or(""), d.platform,
                                 arch_of(d.platform), "native", dest, d.sha256 ? "sha256" : "unverified", d.command,
                                 d.arguments, managed_capable(def) && host_native(d) && d.sha256 && !d.sha256->empty(),
                                 d.sha256.has_value());
    case EngineDistribution::Npx:
      return distribution_common("npm", d.package, version, "", "", "linux", host_arch, "node", dest,
                                 "version-pinned", fmt::format("npx --yes {}", d.package), d.arguments,
                                 managed_capable(def), true);
    case EngineDistribution::Uvx:
      return distribution_common("uvx", d.package, version, "", "", "linux", host_arch, "uv", dest, "version-pinned",
                                 fmt::format("uvx {}", d.package), d.arguments, managed_capable(def), true);
    case EngineDistribution::ExternalCommand:
      return distribution_common("external", "", version, "", "", "linux", host_arch, "external", "", "external",
                                 util::utf8::lossy(d.program), d.arguments, false,
                                 def.readiness != EngineReadiness::Unverified);
  }
  return Json::object();
}

NegotiatedUiOptions negotiated_ui_options(const EngineCatalog& catalog, const EngineDefinition& def) {
  NegotiatedUiOptions out;
  auto it = catalog.negotiated.find(def.key);
  if (it == catalog.negotiated.end()) return out;
  const auto& s = it->second;
  const NegotiatedConfigOption* effort = find_option(s, "thought_level");
  if (!effort) effort = find_option(s, "model_config");
  if (effort) {
    for (const auto& v : effort->values) out.efforts.push_back(v.value);
    out.default_effort = effort->current_value;
  }
  if (supported(def.capabilities.models)) {
    if (const auto* model = find_option(s, "model")) {
      for (const auto& v : model->values) {
        Json m = Json::object();
        m["id"] = v.value;
        m["label"] = v.name;
        m["kind"] = "acp";
        m["efforts"] = out.efforts;
        m["default_effort"] = out.default_effort;
        out.models.push_back(std::move(m));
      }
      out.default_model = model->current_value;
    }
  }
  if (supported(def.capabilities.modes)) {
    if (const auto* mode = find_option(s, "mode")) {
      for (const auto& v : mode->values) {
        out.modes.push_back(v.value);
        out.mode_labels[v.value] = v.name;  // a repeat keeps its first place and its last name
      }
      out.default_mode = mode->current_value;
    }
  }
  return out;
}

Json project_definition(const EngineCatalog& catalog, const EngineDefinition& def, const Json* legacy,
                        const std::filesystem::path& engines_dir, bool /*node_available*/, bool uv_available) {
  const bool builtin = def.source.kind == EngineSource::Builtin;
  const bool unsigned_native = unsigned_native_only(def.distributions);

  const bool muse = builtin && def.key == "muse";
  // The release versions are looked up only for "muse" itself.
  std::optional<std::string> muse_installed, muse_latest;
  if (muse) {
    muse_installed = backend::muse_release::installed_version();
    muse_latest = backend::muse_release::latest_version_cached();
  }
  std::string latest = def.version.value_or("");
  if (latest.empty() && muse_latest) latest = *muse_latest;
  std::string installed;
  if ((def.install_state.kind == EngineInstallState::Managed || def.install_state.kind == EngineInstallState::External) &&
      def.install_state.version)
    installed = *def.install_state.version;
  if (installed.empty() && muse_installed) installed = *muse_installed;

  EngineReadiness readiness;
  bool available;
  if (builtin) {
    Json a = legacy_value(legacy, "available", Json());
    available = a.is_boolean() && a.get<bool>();
    readiness = available ? EngineReadiness::Ready : EngineReadiness::NotInstalled;
    if (available && muse_installed && muse_latest && *muse_installed != *muse_latest)
      readiness = EngineReadiness::UpdateAvailable;
  } else {
    readiness = decide_readiness(def, uv_available);
    available = def.install_state.kind == EngineInstallState::External ||
                def.install_state.kind == EngineInstallState::Managed;
  }
  const bool ready =
      available && (readiness == EngineReadiness::Ready || readiness == EngineReadiness::UpdateAvailable);
  const ReadinessText rt = readiness_text(readiness);
  std::string title = readiness == EngineReadiness::UnsupportedOnHost ? fmt::format("Unsupported on {}", kHostName)
                                                                       : std::string(rt.title);
  std::string message = readiness_message(readiness, legacy, unsigned_native);
  if (def.source.kind == EngineSource::InstalledManifest && def.source.registry_id && !def.registry_present) {
    title = fmt::format("{} (registry entry removed)", title);
    message =
        "This pinned engine is no longer present in the official ACP Registry. It remains launchable, but managed "
        "install and update are disabled until the entry returns or a custom command is supplied.";
  }

  std::string display = def.display_name;
  Json legacy_name = legacy_value(legacy, "displayName", Json());
  if (legacy_name.is_string() && !is_blank(legacy_name.get_ref<const std::string&>()))
    display = legacy_name.get<std::string>();

  Json auth = Json::array();
  for (const auto& m : def.auth_methods) {
    Json a = Json::object();
    a["id"] = m.id;
    a["name"] = m.name;
    a["description"] = m.description;
    a["kind"] = m.kind;
    auth.push_back(std::move(a));
  }
  Json dists = Json::array();
  for (const auto& d : def.distributions) dists.push_back(distribution_preview(def, d, engines_dir));
  Json aliases = Json::array();
  for (const auto& [alias, target] : catalog.aliases)
    if (target == def.key) aliases.push_back(alias);

  const bool m_install = managed_install(def);
  Json hint = legacy_value(legacy, "install_hint", Json());

  Json j = Json::object();
  j["id"] = def.key.str();
  j["displayName"] = display;
  j["description"] = def.description;
  j["publisher"] = def.publisher;
  j["license"] = def.license.value_or("");
  j["repository"] = def.repository.value_or("");
  j["website"] = def.website.value_or("");
  j["icon"] = def.icon.value_or("");
  j["source"] = engine_source(catalog, def);
  j["protocol"] = protocol_name(def.protocol);
  j["featured"] = def.featured;
  j["certified"] = builtin;
  j["latest_version"] = latest;
  j["installed_version"] = installed;
  j["readiness"] = rt.word;
  j["status"] = title;
  j["message"] = message;
  j["open_source"] = open_source(def.license);
  j["host_supported"] = host_supported(def);
  j["capabilities"] = capabilities_object(def);
  j["auth_methods"] = std::move(auth);
  j["distributions"] = std::move(dists);
  j["aliases"] = std::move(aliases);
  j["managed"] = def.install_state.kind == EngineInstallState::Managed;
  j["managed_install"] = m_install;
  j["managed_update"] =
      m_install && def.install_state.kind == EngineInstallState::Managed && def.install_state.verified;
  j["update_available"] = readiness == EngineReadiness::UpdateAvailable;
  j["available"] = available;
  j["ready"] = ready;
  j["pty_ok"] = legacy_value(legacy, "pty_ok", false);
  j["mcp"] = legacy_value(legacy, "mcp", "");
  j["install_hint"] = hint.is_string() && !hint.get_ref<const std::string&>().empty() ? hint : Json("");
  if (builtin) {
    j["default_model"] = legacy_value(legacy, "default_model", "");
    j["models"] = legacy_value(legacy, "models", Json::array());
    j["efforts"] = legacy_value(legacy, "efforts", Json::array());
    j["modes"] = legacy_value(legacy, "modes", Json::array());
    j["speeds"] = legacy_value(legacy, "speeds", Json::array());
    j["mode_labels"] = legacy_value(legacy, "mode_labels", Json::object());
    j["speed_labels"] = legacy_value(legacy, "speed_labels", Json::object());
    j["default_mode"] = legacy_value(legacy, "default_mode", "");
    j["default_speed"] = legacy_value(legacy, "default_speed", "");
  } else {
    NegotiatedUiOptions o = negotiated_ui_options(catalog, def);
    j["default_model"] = o.default_model;
    j["models"] = std::move(o.models);
    j["efforts"] = std::move(o.efforts);
    j["modes"] = std::move(o.modes);
    j["speeds"] = legacy_value(legacy, "speeds", Json::array());
    j["mode_labels"] = std::move(o.mode_labels);
    j["speed_labels"] = legacy_value(legacy, "speed_labels", Json::object());
    j["default_mode"] = o.default_mode;
    j["default_speed"] = legacy_value(legacy, "default_speed", "");
  }
  return j;
}

Json project_catalogue(const EngineCatalog& catalog, const EngineCatalogPaths& paths, const Json& legacy_engines,
                       bool uv_available, bool refresh_enabled) {
  Json engines = Json::array();
  for (const auto& def : catalog.definitions) {
    const Json* legacy = nullptr;
    if (legacy_engines.is_object()) {
      auto it = legacy_engines.find(def.key.str());
      if (it != legacy_engines.end()) legacy = &*it;
    }
    engines.push_back(project_definition(catalog, def, legacy, paths.engines_dir, true, uv_available));
  }

  const auto& rs = catalog.registry_source;
  Json status;
  if (rs.origin == RegistryOrigin::Embedded) {
    std::string message =
        !rs.refresh_due ? fmt::format("Using embedded ACP Registry schema {}.", rs.version)
        : refresh_enabled
            ? fmt::format("Using embedded ACP Registry schema {} while a conditional background refresh is due.",
                          rs.version)
            : fmt::format(
                  "Using embedded ACP Registry schema {}; network refresh is off until enabled in Engine Manager.",
                  rs.version);
    status = registry_source_object(catalog, "embedded", "Official ACP Registry", "offline", message, false, true);
  } else {
    std::string_view suffix = !rs.refresh_due   ? ""
                              : refresh_enabled ? "; a conditional background refresh is due"
                                                : "; network refresh is disabled";
    status = registry_source_object(catalog, "registry", "Official ACP Registry", rs.refresh_due ? "stale" : "fresh",
                                    fmt::format("Using cached official ACP Registry schema {}{}.", rs.version, suffix),
                                    !rs.refresh_due, false);
  }
  status["refreshEnabled"] = refresh_enabled;

  Json answer = Json::object();
  answer["schema_version"] = 2;
  answer["source"] = std::move(status);
  answer["engines"] = std::move(engines);
  return answer;
}

tl::expected<Json, CatalogError> engines_catalogue_v2() {
  auto paths = EngineCatalogPaths::for_current_user();
  if (!paths) return tl::unexpected(paths.error());
  auto catalog = EngineCatalog::load_offline(*paths);
  if (!catalog) return tl::unexpected(catalog.error());
  const bool enabled = registry_refresh_enabled(*paths);
  if (enabled) {
    // Runs on its own; its result shows in a later answer.
    if (auto t = spawn_registry_refresh_if_due(*paths)) t->detach();
  }
  Json older = core::engines::engines_catalogue();
  Json legacy = older.is_object() && older.contains("engines") ? older["engines"] : Json();
  const bool uv = backend::engine_driver::unix::which_unix("uv").has_value();
  return project_catalogue(*catalog, *paths, legacy, uv, enabled);
}

Json capabilities_json(const engine_catalog::EngineCapabilities& c, bool terminal, bool acp, bool native) {
  Json j = Json::object();
  j["terminal"] = terminal;
  j["acp"] = acp;
  j["native"] = native;
  j["authentication"] = supported(c.authentication);
  j["models"] = supported(c.models);
  j["modes"] = supported(c.modes);
  j["slash_commands"] = supported(c.slash_commands);
  j["plans"] = supported(c.plans);
  j["permissions"] = supported(c.permissions);
  j["images"] = supported(c.images);
  j["mcp"] = supported(c.mcp_servers);
  j["session_load"] = supported(c.session_load);
  j["session_resume"] = supported(c.session_load);
  j["cancellation"] = supported(c.cancellation);
  j["usage"] = false;
  j["conduct"] = supported(c.conduct);
  return j;
}

}  // namespace core::engine_catalog_api
