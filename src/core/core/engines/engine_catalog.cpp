#include "core/engines/engine_catalog.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sjson/tagged.hpp"

#include "core/engines/engine_install.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::engine_catalog {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

bool valid_env_name(std::string_view n) {
  if (n.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(n[0])) return false;
  for (char c : n)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

constexpr std::string_view kNulLfCr("\0\n\r", 3);

bool has_any(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

tl::unexpected<CatalogError> err(std::string m) { return tl::unexpected(CatalogError{std::move(m)}); }

bool blank(std::string_view s) {
  return s.find('\0') != std::string_view::npos || util::utf8::trim(util::utf8::lossy(s)).empty();
}

// ------------------------------------------------- tagged JSON forms
// Each tagged value reads and writes through a variant of small records, one
// per kind; the public structs stay flat for their users.

#define WX_UNIT_ALT(Type, Name)                                         \
  struct Type {                                                         \
    static const sjson::RecordDef<Type>& json_record() {                \
      static const sjson::RecordDef<Type> def{Name, {}};                \
      return def;                                                       \
    }                                                                   \
  };

WX_UNIT_ALT(WdWorkspace, "variant WorkingDirectoryBehavior::Workspace")
WX_UNIT_ALT(WdInherit, "variant WorkingDirectoryBehavior::Inherit")
struct WdFixed {
  std::string path;
  static const sjson::RecordDef<WdFixed>& json_record() {
    static const sjson::RecordDef<WdFixed> def{"variant WorkingDirectoryBehavior::Fixed",
                                               {sjson::required("path", &WdFixed::path)}};
    return def;
  }
};

struct SrcBuiltin {
  std::string builtin_id;
  static const sjson::RecordDef<SrcBuiltin>& json_record() {
    static const sjson::RecordDef<SrcBuiltin> def{"variant EngineSource::Builtin",
                                                  {sjson::required("builtin_id", &SrcBuiltin::builtin_id)}};
    return def;
  }
};
struct SrcRegistry {
  std::string registry_id;
  std::string registry_version;
  static const sjson::RecordDef<SrcRegistry>& json_record() {
    static const sjson::RecordDef<SrcRegistry> def{"variant EngineSource::OfficialRegistry", {
        sjson::required("registry_id", &SrcRegistry::registry_id),
        sjson::required("registry_version", &SrcRegistry::registry_version),
    }};
    return def;
  }
};
struct SrcInstalled {
  std::optional<std::string> registry_id;  // written as null when unknown
  static const sjson::RecordDef<SrcInstalled>& json_record() {
    static const sjson::RecordDef<SrcInstalled> def{"variant EngineSource::InstalledManifest",
                                                    {sjson::field("registry_id", &SrcInstalled::registry_id)}};
    return def;
  }
};
WX_UNIT_ALT(SrcCustom, "variant EngineSource::Custom")

WX_UNIT_ALT(IsNotInstalled, "variant EngineInstallState::NotInstalled")
struct IsExternal {
  std::string program;
  std::optional<std::string> version;
  static const sjson::RecordDef<IsExternal>& json_record() {
    static const sjson::RecordDef<IsExternal> def{"variant EngineInstallState::External", {
        sjson::required("program", &IsExternal::program),
        sjson::field("version", &IsExternal::version, {.skip_if_none = true}),
    }};
    return def;
  }
};
struct IsManaged {
  std::string version;
  std::string program;
  bool verified = false;
  static const sjson::RecordDef<IsManaged>& json_record() {
    static const sjson::RecordDef<IsManaged> def{"variant EngineInstallState::Managed", {
        sjson::required("version", &IsManaged::version),
        sjson::required("program", &IsManaged::program),
        sjson::required("verified", &IsManaged::verified),
    }};
    return def;
  }
};
WX_UNIT_ALT(IsUnknown, "variant EngineInstallState::Unknown")

struct DBuiltin {
  std::string driver;
  static const sjson::RecordDef<DBuiltin>& json_record() {
    static const sjson::RecordDef<DBuiltin> def{"variant EngineDistribution::BuiltinDriver",
                                                {sjson::required("driver", &DBuiltin::driver)}};
    return def;
  }
};
struct DNative {
  std::string platform, archive, command;
  std::vector<std::string> arguments;
  std::optional<std::string> sha256;
  static const sjson::RecordDef<DNative>& json_record() {
    static const sjson::RecordDef<DNative> def{"variant EngineDistribution::NativeBinary", {
        sjson::required("platform", &DNative::platform),
        sjson::required("archive", &DNative::archive),
        sjson::required("command", &DNative::command),
        sjson::field("arguments", &DNative::arguments),
        sjson::field("sha256", &DNative::sha256, {.skip_if_none = true}),
    }};
    return def;
  }
};
template <int Tag>
struct DPackage {
  std::string package;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  static const sjson::RecordDef<DPackage>& json_record() {
    static const sjson::RecordDef<DPackage> def{Tag == 0 ? "variant EngineDistribution::Npx" : "variant EngineDistribution::Uvx", {
        sjson::required("package", &DPackage::package),
        sjson::field("arguments", &DPackage::arguments),
        sjson::field("environment", &DPackage::environment),
    }};
    return def;
  }
};
struct DExternal {
  std::string program;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  static const sjson::RecordDef<DExternal>& json_record() {
    static const sjson::RecordDef<DExternal> def{"variant EngineDistribution::ExternalCommand", {
        sjson::required("program", &DExternal::program),
        sjson::field("arguments", &DExternal::arguments),
        sjson::field("environment", &DExternal::environment),
    }};
    return def;
  }
};

#undef WX_UNIT_ALT

}  // namespace

using WdForm = std::variant<WdWorkspace, WdInherit, WdFixed>;
using SourceForm = std::variant<SrcBuiltin, SrcRegistry, SrcInstalled, SrcCustom>;
using InstallForm = std::variant<IsNotInstalled, IsExternal, IsManaged, IsUnknown>;
using DistForm = std::variant<DBuiltin, DNative, DPackage<0>, DPackage<1>, DExternal>;

}  // namespace core::engine_catalog

namespace sjson {

namespace ec = core::engine_catalog;

template <>
struct TaggedNames<ec::WdForm> {
  static constexpr std::string_view name = "WorkingDirectoryBehavior";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> variants{
      {{"workspace", 0}, {"inherit", 1}, {"fixed", 2}}};
};
template <>
struct TaggedNames<ec::SourceForm> {
  static constexpr std::string_view name = "EngineSource";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 4> variants{
      {{"builtin", 0}, {"official_registry", 1}, {"installed_manifest", 2}, {"custom", 3}}};
};
template <>
struct TaggedNames<ec::InstallForm> {
  static constexpr std::string_view name = "EngineInstallState";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 4> variants{
      {{"not_installed", 0}, {"external", 1}, {"managed", 2}, {"unknown", 3}}};
};
template <>
struct TaggedNames<ec::DistForm> {
  static constexpr std::string_view name = "EngineDistribution";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 5> variants{
      {{"builtin_driver", 0}, {"native_binary", 1}, {"npx", 2}, {"uvx", 3}, {"external_command", 4}}};
};

// ----- keys

Status Codec<ec::EngineKey>::read(Source& s, ec::EngineKey& out) {
  std::string text;
  if (auto st = Codec<std::string>::read(s, text); !st) return st;
  out = ec::EngineKey::unchecked(std::move(text));
  return {};
}

// ----- readiness: "unsupported_on_windows" is an older word for "unsupported_on_host"

namespace {
constexpr std::array<std::string_view, 8> kReadinessWords{
    "ready", "not_installed", "authentication_required", "runtime_missing", "unsupported_on_host", "update_available",
    "unverified", "unavailable"};
constexpr std::array<std::string_view, 9> kReadinessAccepted{
    "ready",       "not_installed", "authentication_required", "runtime_missing", "unsupported_on_host",
    "unsupported_on_windows", "update_available", "unverified", "unavailable"};
}  // namespace

Status Codec<ec::EngineReadiness>::read(Source& s, ec::EngineReadiness& out) {
  auto r = s.read_variant(std::span<const std::string_view>(kReadinessAccepted.data(), kReadinessAccepted.size()));
  if (!r) return tl::unexpected(r.error());
  std::size_t i = *r;
  out = static_cast<ec::EngineReadiness>(i <= 4 ? i : i - 1);
  return {};
}

void Codec<ec::EngineReadiness>::write(Writer& w, ec::EngineReadiness v) {
  w.string(kReadinessWords[static_cast<std::size_t>(v)]);
}

// ----- working directory

std::string Codec<ec::WorkingDirectoryBehavior>::expecting() { return Codec<ec::WdForm>::expecting(); }

Status Codec<ec::WorkingDirectoryBehavior>::read(Source& s, ec::WorkingDirectoryBehavior& out) {
  ec::WdForm form;
  if (auto st = Codec<ec::WdForm>::read(s, form); !st) return st;
  switch (form.index()) {
    case 0: out = {ec::WorkingDirectoryBehavior::Workspace, {}}; break;
    case 1: out = {ec::WorkingDirectoryBehavior::Inherit, {}}; break;
    default: out = {ec::WorkingDirectoryBehavior::Fixed, std::get<2>(form).path}; break;
  }
  return {};
}

void Codec<ec::WorkingDirectoryBehavior>::write(Writer& w, const ec::WorkingDirectoryBehavior& v) {
  ec::WdForm form;
  switch (v.kind) {
    case ec::WorkingDirectoryBehavior::Workspace: form = ec::WdWorkspace{}; break;
    case ec::WorkingDirectoryBehavior::Inherit: form = ec::WdInherit{}; break;
    case ec::WorkingDirectoryBehavior::Fixed: form = ec::WdFixed{v.path}; break;
  }
  Codec<ec::WdForm>::write(w, form);
}

// ----- source

std::string Codec<ec::EngineSource>::expecting() { return Codec<ec::SourceForm>::expecting(); }

Status Codec<ec::EngineSource>::read(Source& s, ec::EngineSource& out) {
  ec::SourceForm form;
  if (auto st = Codec<ec::SourceForm>::read(s, form); !st) return st;
  out = {};
  out.kind = static_cast<ec::EngineSource::Kind>(form.index());
  if (auto* b = std::get_if<ec::SrcBuiltin>(&form)) out.builtin_id = b->builtin_id;
  if (auto* r = std::get_if<ec::SrcRegistry>(&form)) {
    out.registry_id = r->registry_id;
    out.registry_version = r->registry_version;
  }
  if (auto* i = std::get_if<ec::SrcInstalled>(&form)) out.registry_id = i->registry_id;
  return {};
}

void Codec<ec::EngineSource>::write(Writer& w, const ec::EngineSource& v) {
  ec::SourceForm form;
  switch (v.kind) {
    case ec::EngineSource::Builtin: form = ec::SrcBuiltin{v.builtin_id}; break;
    case ec::EngineSource::OfficialRegistry: form = ec::SrcRegistry{v.registry_id.value_or(""), v.registry_version}; break;
    case ec::EngineSource::InstalledManifest: form = ec::SrcInstalled{v.registry_id}; break;
    case ec::EngineSource::Custom: form = ec::SrcCustom{}; break;
  }
  Codec<ec::SourceForm>::write(w, form);
}

// ----- install state

std::string Codec<ec::EngineInstallState>::expecting() { return Codec<ec::InstallForm>::expecting(); }

Status Codec<ec::EngineInstallState>::read(Source& s, ec::EngineInstallState& out) {
  ec::InstallForm form;
  if (auto st = Codec<ec::InstallForm>::read(s, form); !st) return st;
  out = {};
  out.kind = static_cast<ec::EngineInstallState::Kind>(form.index());
  if (auto* e = std::get_if<ec::IsExternal>(&form)) {
    out.program = e->program;
    out.version = e->version;
  }
  if (auto* m = std::get_if<ec::IsManaged>(&form)) {
    out.version = m->version;
    out.program = m->program;
    out.verified = m->verified;
  }
  return {};
}

void Codec<ec::EngineInstallState>::write(Writer& w, const ec::EngineInstallState& v) {
  ec::InstallForm form;
  switch (v.kind) {
    case ec::EngineInstallState::NotInstalled: form = ec::IsNotInstalled{}; break;
    case ec::EngineInstallState::External: form = ec::IsExternal{v.program, v.version}; break;
    case ec::EngineInstallState::Managed: form = ec::IsManaged{v.version.value_or(""), v.program, v.verified}; break;
    case ec::EngineInstallState::Unknown: form = ec::IsUnknown{}; break;
  }
  Codec<ec::InstallForm>::write(w, form);
}

// ----- distribution

std::string Codec<ec::EngineDistribution>::expecting() { return Codec<ec::DistForm>::expecting(); }

Status Codec<ec::EngineDistribution>::read(Source& s, ec::EngineDistribution& out) {
  ec::DistForm form;
  if (auto st = Codec<ec::DistForm>::read(s, form); !st) return st;
  out = {};
  out.kind = static_cast<ec::EngineDistribution::Kind>(form.index());
  std::visit(
      [&](auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, ec::DBuiltin>) {
          out.driver = f.driver;
        } else if constexpr (std::is_same_v<F, ec::DNative>) {
          out.platform = f.platform;
          out.archive = f.archive;
          out.command = f.command;
          out.arguments = f.arguments;
          out.sha256 = f.sha256;
        } else if constexpr (std::is_same_v<F, ec::DExternal>) {
          out.program = f.program;
          out.arguments = f.arguments;
          out.environment = f.environment;
        } else {
          out.package = f.package;
          out.arguments = f.arguments;
          out.environment = f.environment;
        }
      },
      form);
  return {};
}

void Codec<ec::EngineDistribution>::write(Writer& w, const ec::EngineDistribution& v) {
  ec::DistForm form;
  switch (v.kind) {
    case ec::EngineDistribution::BuiltinDriver: form = ec::DBuiltin{v.driver}; break;
    case ec::EngineDistribution::NativeBinary:
      form = ec::DNative{v.platform, v.archive, v.command, v.arguments, v.sha256};
      break;
    case ec::EngineDistribution::Npx: form = ec::DPackage<0>{v.package, v.arguments, v.environment}; break;
    case ec::EngineDistribution::Uvx: form = ec::DPackage<1>{v.package, v.arguments, v.environment}; break;
    case ec::EngineDistribution::ExternalCommand: form = ec::DExternal{v.program, v.arguments, v.environment}; break;
  }
  Codec<ec::DistForm>::write(w, form);
}

}  // namespace sjson

namespace core::engine_catalog {

// ------------------------------------------------------------ errors

CatalogError CatalogError::io(int e) { return {fmt::format("{} (os error {})", std::strerror(e), e)}; }

CatalogError CatalogError::io(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return io(ec.value());
  return {ec.message()};
}

CatalogError CatalogError::json(const sjson::Error& e) { return {e.text()}; }

std::string CatalogError::debug() const { return "CatalogError(" + sjson::debug_quote(message) + ")"; }

// -------------------------------------------------------------- keys

std::optional<std::string> validate_engine_key(std::string_view text) {
  bool padded = false;
  if (!text.empty()) {
    const std::string lossy = util::utf8::lossy(text);
    std::size_t i = 0;
    padded = util::utf8::is_space(util::utf8::next(lossy, i));
    std::size_t start = lossy.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(lossy[start]) & 0xC0) == 0x80) --start;
    padded = padded || util::utf8::is_space(util::utf8::next(lossy, start));
  }
  if (text.empty() || text.size() > 160 || padded) return std::string("engine key must be 1-160 unpadded bytes");
  if (text.front() == ':' || text.back() == ':' || text.find("::") != std::string_view::npos)
    return std::string("engine key has an invalid namespace");
  for (unsigned char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == ':' || c == '_';
    if (!safe) return "engine key contains unsafe characters: " + sjson::debug_quote(util::utf8::lossy(text));
  }
  return std::nullopt;
}

tl::expected<EngineKey, std::string> EngineKey::create(std::string&& text) {
  if (auto bad = validate_engine_key(text)) return tl::unexpected(std::move(*bad));
  return unchecked(std::move(text));
}

tl::expected<EngineKey, std::string> EngineKey::create(std::string_view text) {
  if (auto bad = validate_engine_key(text)) return tl::unexpected(std::move(*bad));
  return unchecked(std::string(text));
}

// ------------------------------------------------------ small values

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

// ----------------------------------------------------- distributions

std::optional<NativeBinaryChoice> select_native_binary(const std::vector<EngineDistribution>& distributions,
                                                       std::string_view host_platform) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (const auto& d : distributions) {
    if (d.kind != EngineDistribution::NativeBinary || !d.sha256 || d.platform != host_platform) continue;
    if (d.archive.size() < 8 || d.archive.compare(0, 8, "https://") != 0) continue;
    if (d.sha256->size() != 64 || !std::all_of(d.sha256->begin(), d.sha256->end(), hex)) continue;
    if (!engine_install::safe_archive_relative(d.command)) continue;
    NativeBinaryChoice c{d.archive, d.command, d.arguments, util::utf8::ascii_lower(*d.sha256)};
    return c;
  }
  return std::nullopt;
}

// -------------------------------------------------------- definition

const sjson::RecordDef<EngineDefinition>& EngineDefinition::json_record() {
  using D = EngineDefinition;
  constexpr sjson::FieldOpts opt{.skip_if_none = true};
  static const sjson::RecordDef<D> def{"EngineDefinition", {
      sjson::required("key", &D::key),
      sjson::required("displayName", &D::display_name),
      sjson::required("publisher", &D::publisher),
      sjson::field("version", &D::version, opt),
      sjson::field("description", &D::description),
      sjson::field("authors", &D::authors),
      sjson::field("license", &D::license, opt),
      sjson::field("repository", &D::repository, opt),
      sjson::field("website", &D::website, opt),
      sjson::field("icon", &D::icon, opt),
      sjson::field("featured", &D::featured),
      sjson::required("source", &D::source),
      sjson::required("protocol", &D::protocol),
      sjson::field("distributions", &D::distributions),
      sjson::field("capabilities", &D::capabilities),
      sjson::field("authMethods", &D::auth_methods),
      sjson::field("environmentPassthrough", &D::environment_passthrough),
      sjson::field("workingDirectory", &D::working_directory, opt),
      sjson::required("installState", &D::install_state),
      sjson::required("readiness", &D::readiness),
      sjson::field("aliasFor", &D::alias_for, opt),
      sjson::field("registryPresent", &D::registry_present),
  }};
  return def;
}

tl::expected<EngineDefinition, CatalogError> EngineDefinition::from_text(std::string_view text) {
  auto r = sjson::from_text<EngineDefinition>(text);
  if (!r) return tl::unexpected(CatalogError::json(r.error()));
  return std::move(*r);
}

tl::expected<EngineDefinition, CatalogError> EngineDefinition::from_value(const nlohmann::ordered_json& value) {
  auto r = sjson::from_value<EngineDefinition>(value);
  if (!r) return tl::unexpected(CatalogError::json(r.error()));
  return std::move(*r);
}

namespace {

// Paths are written as JSON strings, so one that is not UTF-8 cannot be.
bool paths_are_text(const EngineDefinition& d) {
  if (!util::utf8::valid(d.install_state.program)) return false;
  if (d.working_directory && !util::utf8::valid(d.working_directory->path)) return false;
  for (const auto& x : d.distributions)
    if (!util::utf8::valid(x.program)) return false;
  return true;
}

}  // namespace

tl::expected<std::string, CatalogError> EngineDefinition::to_pretty() const {
  if (!paths_are_text(*this)) return err("path contains invalid UTF-8 characters");
  return sjson::to_text(*this, sjson::Style::Pretty);
}

// ---------------------------------------------------------- manifest

const sjson::RecordDef<InstalledEngineManifest>& InstalledEngineManifest::json_record() {
  using M = InstalledEngineManifest;
  static const sjson::RecordDef<M> def{"InstalledEngineManifest", {
      sjson::required("definition", &M::definition),
      sjson::required("installedVersion", &M::installed_version),
      sjson::required("program", &M::program),
      sjson::required("verified", &M::verified),
  }};
  return def;
}

std::optional<std::string> InstalledEngineManifest::validate() const {
  if (auto bad = validate_non_blank("installed version", installed_version)) return bad;
  if (auto bad = validate_program(program)) return bad;
  if (definition.key.empty()) return std::string("installed manifest has no engine key");
  return std::nullopt;
}

// ------------------------------------------------------ paths, files

tl::expected<EngineCatalogPaths, CatalogError> EngineCatalogPaths::for_current_user() {
  fs::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) {
    config = x;
  } else if (auto home = home_dir()) {
    config = *home / ".config";
  } else {
    return err("cannot resolve the local application data dir");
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

namespace {

// Creates the missing folders of the chain, owner-only; existing ones stay.
tl::expected<void, CatalogError> create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(CatalogError::io(errno));
  if (!fs::is_directory(dir, ec)) return tl::unexpected(CatalogError::io(ENOTDIR));
  return {};
}

}  // namespace

tl::expected<void, CatalogError> atomic_write(const fs::path& path, std::string_view bytes) {
  fs::path target = path;
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  if (!target.has_relative_path()) return err("persistence path has no parent");
  const fs::path parent = target.parent_path();
  if (auto made = create_private_dirs(parent); !made) return made;
  const fs::path name = target.filename();
  if (name.empty() || name == ".." || name == "." || !util::utf8::valid(name.native()))
    return err("persistence path has no file name");
  // The new bytes go to a uniquely named sibling that is renamed over the
  // target: the target is never missing, and two writers never share a
  // temporary file.
  auto written = util::fs::write_atomic(target, bytes, {.mode = 0600, .exact_mode = true, .unique_tmp = true, .unique_tag = ""});
  if (!written) return err(written.error());
  return {};
}

const sjson::RecordDef<RegistryCacheMetadata>& RegistryCacheMetadata::json_record() {
  using M = RegistryCacheMetadata;
  static const sjson::RecordDef<M> def{"RegistryCacheMetadata", {
      sjson::field("checkedAtUnixSeconds", &M::checked_at_unix_seconds),
      sjson::field("fetchedAtUnixSeconds", &M::fetched_at_unix_seconds),
      sjson::field("etag", &M::etag),
      sjson::field("lastModified", &M::last_modified),
  }};
  return def;
}

RegistryCacheMetadata read_registry_metadata(const fs::path& path) {
  auto text = util::fs::read_file(path);
  if (!text) return {};
  auto m = sjson::from_text<RegistryCacheMetadata>(*text);
  return m ? *m : RegistryCacheMetadata{};
}

tl::expected<void, CatalogError> write_registry_metadata(const fs::path& path, const RegistryCacheMetadata& metadata) {
  return atomic_write(path, sjson::to_text(metadata, sjson::Style::Pretty));
}

namespace {

struct RegistryPreferences {
  std::uint32_t version = 0;
  bool refresh_enabled = false;
  static const sjson::RecordDef<RegistryPreferences>& json_record() {
    static const sjson::RecordDef<RegistryPreferences> def{"RegistryPreferences", {
        sjson::required("version", &RegistryPreferences::version),
        sjson::field("refreshEnabled", &RegistryPreferences::refresh_enabled),
    }};
    return def;
  }
};

}  // namespace

bool registry_refresh_enabled(const EngineCatalogPaths& paths) {
  auto text = util::fs::read_file(paths.registry_preferences);
  if (!text) return false;
  auto p = sjson::from_text<RegistryPreferences>(*text);
  return p && p->version == 1 && p->refresh_enabled;
}

tl::expected<void, CatalogError> set_registry_refresh_enabled(const EngineCatalogPaths& paths, bool enabled) {
  return atomic_write(paths.registry_preferences, sjson::to_text(RegistryPreferences{1, enabled}, sjson::Style::Pretty));
}

// ------------------------------------------------------ field checks

std::optional<std::string> bounded_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes || has_any(text, kNulLfCr)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> bounded_field(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("currentValue");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return bounded_text(it->get_ref<const std::string&>(), 512);
}

std::optional<std::string> validate_program(std::string_view path) {
  const std::string text = util::utf8::lossy(path);
  if (util::utf8::trim(text).empty() || has_any(text, kNulLfCr)) return std::string("program path is empty or malformed");
  return std::nullopt;
}

std::optional<std::string> validate_arguments(const std::vector<std::string>& arguments) {
  for (const auto& a : arguments)
    if (has_any(a, kNulLfCr)) return std::string("argument contains a control character");
  return std::nullopt;
}

std::optional<std::string> validate_http_url(std::string_view label, std::string_view url) {
  const bool scheme = url.starts_with("https://") || url.starts_with("http://");
  if (!scheme || has_any(url, kNulLfCr)) return fmt::format("{} is not an HTTP(S) URL", label);
  return std::nullopt;
}

std::optional<std::string> validate_package(std::string_view agent_id, std::string_view kind, std::string_view package) {
  if (blank(package)) return std::string("distribution package must not be empty");
  if (has_any(package, std::string_view("\0 \n\r", 4)))
    return fmt::format("registry agent {} has a malformed {} package", agent_id, kind);
  bool pinned;
  if (kind == "uvx") {
    pinned = package.find("==") != std::string_view::npos || package.find('@') != std::string_view::npos;
  } else {
    const auto at = package.rfind('@');
    pinned = at != std::string_view::npos && at > 0;
  }
  if (!pinned) return fmt::format("registry agent {} has an unpinned {} package", agent_id, kind);
  return std::nullopt;
}

std::optional<std::string> validate_environment(const std::map<std::string, std::string>& variables) {
  for (const auto& [name, value] : variables)
    if (!valid_env_name(name)) return "invalid environment variable name: " + sjson::debug_quote(util::utf8::lossy(name));
  return std::nullopt;
}

std::optional<std::string> validate_non_blank(std::string_view label, std::string_view text) {
  if (blank(text)) return fmt::format("{} must not be empty", label);
  return std::nullopt;
}

std::optional<std::string> validate_registry_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 128;
  for (char c : id)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
  if (!ok) return "invalid registry/profile id: " + sjson::debug_quote(util::utf8::lossy(id));
  return std::nullopt;
}

namespace {

std::optional<std::uint64_t> parse_u64_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<SemverVersion> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  const std::string_view core = text.substr(0, dash);
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  SemverVersion v;
  std::uint64_t* nums[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_u64_digits(parts[i]);
    if (!n) return std::nullopt;
    *nums[i] = *n;
  }
  if (dash == std::string_view::npos) return v;
  const std::string_view pre = text.substr(dash + 1);
  if (pre.empty()) return std::nullopt;
  std::vector<SemverIdentifier> ids;
  for (auto id : split(pre, '.')) {
    if (id.empty()) return std::nullopt;
    if (std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      auto n = parse_u64_digits(id);
      if (!n) return std::nullopt;
      ids.push_back({true, *n, {}});
      continue;
    }
    for (char c : id)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    ids.push_back({false, 0, std::string(id)});
  }
  v.prerelease = std::move(ids);
  return v;
}

int compare_semver(const SemverVersion& a, const SemverVersion& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  if (!a.prerelease || !b.prerelease) return cmp(!a.prerelease, !b.prerelease);
  const auto& x = *a.prerelease;
  const auto& y = *b.prerelease;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i].numeric != y[i].numeric) return x[i].numeric ? -1 : 1;
    int c = x[i].numeric ? cmp(x[i].number, y[i].number) : cmp(x[i].text.compare(y[i].text), 0);
    if (c) return c;
  }
  return cmp(x.size(), y.size());
}

// --------------------------------------------------- custom profiles

namespace {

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

}  // namespace

std::optional<std::string> CustomEngineProfile::validate() const {
  if (key.size() < 7 || key.compare(0, 7, "custom:") != 0) return "custom profile keys must use the custom: namespace";
  if (auto bad = validate_engine_key(key)) return bad;
  if (blank(display_name)) return "custom display name must not be empty";
  if (version) {
    if (blank(*version)) return "custom engine version must not be empty";
    if (util::utf8::trim(*version) != *version || version->size() > 256 || has_any(*version, "\r\n"))
      return "custom engine version is malformed or too long";
  }
  if (protocol == EngineProtocol::Builtin) return "custom profiles must use acp or terminal protocol";
  if (auto bad = validate_program(program)) return bad;
  if (auto bad = validate_arguments(arguments)) return bad;
  std::set<std::string> seen;
  for (const auto& n : environment_passthrough) {
    if (!valid_env_name(n)) return "invalid environment variable name: " + sjson::debug_quote(util::utf8::lossy(n));
    if (!seen.insert(n).second) return "duplicate environment pass-through name: " + n;
  }
  return validate_environment(fixed_environment);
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
  if (!head) return tl::unexpected(CatalogError::json(head.error()));
  if (head->version != 1) return err(fmt::format("unsupported custom profile file version: {}", head->version));
  auto file = sjson::from_text<ProfilesFile>(*text);
  if (!file) return tl::unexpected(CatalogError::json(file.error()));
  std::vector<CustomEngineProfile> out;
  std::set<std::string> keys;
  for (auto& profile : file->profiles) {
    if (auto bad = profile.validate()) return err(*bad);
    if (!keys.insert(profile.key).second) return err("duplicate custom profile key: " + profile.key);
    out.push_back(std::move(profile));
  }
  return out;
}

}  // namespace core::engine_catalog
