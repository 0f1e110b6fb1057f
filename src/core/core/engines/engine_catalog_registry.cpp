// Reading an official ACP registry document into engine definitions.
#include <set>

#include <fmt/format.h>

#include "core/engines/engine_catalog.hpp"
#include "embedded_assets.hpp"
#include "util/utf8.hpp"

namespace core::engine_catalog {

namespace {

struct RawPackageDistribution {
  std::string package;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  static const sjson::RecordDef<RawPackageDistribution>& json_record() {
    using R = RawPackageDistribution;
    static const sjson::RecordDef<R> def{"RawPackageDistribution", {
        sjson::required("package", &R::package),
        sjson::field("args", &R::args),
        sjson::field("env", &R::env),
    }};
    return def;
  }
};

struct RawBinaryDistribution {
  std::string archive;
  std::string cmd;
  std::vector<std::string> args;
  std::optional<std::string> sha256;
  static const sjson::RecordDef<RawBinaryDistribution>& json_record() {
    using R = RawBinaryDistribution;
    static const sjson::RecordDef<R> def{"RawBinaryDistribution", {
        sjson::required("archive", &R::archive),
        sjson::required("cmd", &R::cmd),
        sjson::field("args", &R::args),
        sjson::field("sha256", &R::sha256),
    }};
    return def;
  }
};

// Members other than the three known kinds are collected by name; the
// reader then refuses the document naming them.
struct RawRegistryDistribution {
  std::map<std::string, RawBinaryDistribution> binary;
  std::optional<RawPackageDistribution> npx;
  std::optional<RawPackageDistribution> uvx;
  std::set<std::string> unknown;
};

struct RawRegistryAgent {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::optional<std::string> repository;
  std::optional<std::string> website;
  std::vector<std::string> authors;
  std::string license;
  std::optional<std::string> icon;
  RawRegistryDistribution distribution;
  static const sjson::RecordDef<RawRegistryAgent>& json_record();
};

struct RawRegistry {
  std::string version;
  std::vector<RawRegistryAgent> agents;
  static const sjson::RecordDef<RawRegistry>& json_record() {
    static const sjson::RecordDef<RawRegistry> def{"RawRegistry", {
        sjson::required("version", &RawRegistry::version),
        sjson::required("agents", &RawRegistry::agents),
    }};
    return def;
  }
};

}  // namespace
}  // namespace core::engine_catalog

namespace sjson {

template <>
struct Codec<core::engine_catalog::RawRegistryDistribution> {
  using D = core::engine_catalog::RawRegistryDistribution;
  static std::string expecting() { return "struct RawRegistryDistribution"; }
  struct V final : Visitor {
    D& out;
    explicit V(D& o) : out(o) {}
    std::string expecting() const override { return Codec::expecting(); }
    bool accepts_map() const override { return true; }
    Status visit_map(MapAccess& m) override {
      bool seen[3] = {false, false, false};
      std::string key;
      for (;;) {
        auto more = m.next_key(key);
        if (!more) return tl::unexpected(more.error());
        if (!*more) return {};
        const int idx = key == "binary" ? 0 : key == "npx" ? 1 : key == "uvx" ? 2 : -1;
        if (idx < 0) {
          out.unknown.insert(key);
          if (auto st = m.skip_value(); !st) return st;
          continue;
        }
        if (seen[idx]) return tl::unexpected(duplicate_field(key));
        seen[idx] = true;
        Status st = m.value([&](Source& s) -> Status {
          if (idx == 0) return Codec<decltype(out.binary)>::read(s, out.binary);
          return Codec<decltype(out.npx)>::read(s, idx == 1 ? out.npx : out.uvx);
        });
        if (!st) return st;
      }
    }
  };
  static Status read(Source& s, D& out) {
    V v(out);
    return s.read_compound(v);
  }
  static void write(Writer&, const D&) {}
};

}  // namespace sjson

namespace core::engine_catalog {

namespace {

const sjson::RecordDef<RawRegistryAgent>& RawRegistryAgent::json_record() {
  using R = RawRegistryAgent;
  static const sjson::RecordDef<R> def{"RawRegistryAgent", {
      sjson::required("id", &R::id),
      sjson::required("name", &R::name),
      sjson::required("version", &R::version),
      sjson::required("description", &R::description),
      sjson::field("repository", &R::repository),
      sjson::field("website", &R::website),
      sjson::required("authors", &R::authors),
      sjson::required("license", &R::license),
      sjson::field("icon", &R::icon),
      sjson::required("distribution", &R::distribution),
  }};
  return def;
}

constexpr std::size_t kRegistryLimit = 4 * 1024 * 1024;

constexpr std::string_view kGeminiRetirement =
    "Retired for individual accounts on 2026-06-18: Google AI Pro, Ultra and free tiers are rejected here with "
    "\"ACP authentication failed\" and must use the Antigravity CLI direct engine instead. Still serves a Gemini "
    "Code Assist Standard/Enterprise or Google Cloud licence.";

bool featured_id(std::string_view id) {
  for (std::string_view f : {"kilo", "goose", "qwen-code", "mistral-vibe", "factory-droid", "github-copilot-cli"})
    if (id == f) return true;
  return false;
}

std::string retired_description(std::string_view description) {
  std::string_view d = util::utf8::trim_end(description);
  while (!d.empty() && d.back() == '.') d.remove_suffix(1);
  return fmt::format("{} \u2014 {}", d, kGeminiRetirement);
}

tl::unexpected<CatalogError> fail(std::string m) { return tl::unexpected(CatalogError{std::move(m)}); }

std::string name_list(const std::set<std::string>& names) {
  std::string out = "[";
  for (const auto& n : names) {
    if (out.size() > 1) out += ", ";
    out += sjson::debug_quote(util::utf8::lossy(n));
  }
  return out + "]";
}

EngineCapabilities registry_capabilities() {
  EngineCapabilities c;
  c.cancellation = CapabilitySupport::Supported;
  c.terminal = CapabilitySupport::Unsupported;
  return c;
}

}  // namespace

tl::expected<RegistrySnapshot, CatalogError> parse_registry_snapshot(std::string_view text) {
  // The size is checked before anything is parsed.
  if (text.size() > kRegistryLimit) return fail("registry exceeds the 4 MiB safety limit");
  auto raw = sjson::from_text<RawRegistry>(text);
  if (!raw) return tl::unexpected(CatalogError::json(raw.error()));
  if (auto bad = validate_non_blank("registry version", raw->version)) return fail(*bad);
  if (raw->agents.empty()) return fail("registry contains no agents");

  const auto aliases = explicit_aliases();
  std::set<std::string> seen;
  RegistrySnapshot out;
  out.version = raw->version;
  out.definitions.reserve(raw->agents.size());
  for (auto& a : raw->agents) {
    if (auto bad = validate_registry_id(a.id)) return fail(*bad);
    if (!seen.insert(a.id).second) return fail("duplicate registry agent id: " + a.id);
    const std::pair<const char*, const std::string*> texts[] = {
        {"agent name", &a.name}, {"agent version", &a.version}, {"agent description", &a.description},
        {"agent license", &a.license}};
    for (const auto& [label, value] : texts)
      if (auto bad = validate_non_blank(label, *value)) return fail(*bad);
    if (a.authors.empty()) return fail(fmt::format("registry agent {} has no authors", a.id));
    for (const auto& author : a.authors)
      if (auto bad = validate_non_blank("agent author", author)) return fail(*bad);
    const std::pair<const char*, const std::optional<std::string>*> links[] = {
        {"repository", &a.repository}, {"website", &a.website}, {"icon", &a.icon}};
    for (const auto& [label, value] : links)
      if (*value)
        if (auto bad = validate_http_url(label, **value)) return fail(*bad);
    const auto& dist = a.distribution;
    if (!dist.unknown.empty())
      return fail(fmt::format("registry agent {} has unknown distributions: {}", a.id, name_list(dist.unknown)));

    std::vector<EngineDistribution> distributions;
    bool runnable = false;
    for (const auto& [platform, bin] : dist.binary) {
      if (auto bad = validate_non_blank("binary platform", platform)) return fail(*bad);
      if (auto bad = validate_http_url("binary archive", bin.archive)) return fail(*bad);
      if (auto bad = validate_non_blank("distribution command", bin.cmd)) return fail(*bad);
      if (bin.cmd.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
        return fail("distribution command is malformed");
      if (auto bad = validate_arguments(bin.args)) return fail(*bad);
      if (bin.sha256) {
        const auto& h = *bin.sha256;
        const bool hex = h.size() == 64 && std::all_of(h.begin(), h.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                         });
        if (!hex) return fail(fmt::format("registry agent {} has an invalid SHA-256", a.id));
      }
      EngineDistribution d;
      d.kind = EngineDistribution::NativeBinary;
      d.platform = platform;
      d.archive = bin.archive;
      d.command = bin.cmd;
      d.arguments = bin.args;
      d.sha256 = bin.sha256;
      distributions.push_back(std::move(d));
      runnable = runnable || platform == kHostPlatform;
    }
    const std::pair<const char*, const std::optional<RawPackageDistribution>*> packages[] = {{"npx", &dist.npx},
                                                                                          {"uvx", &dist.uvx}};
    for (const auto& [kind, pkg] : packages) {
      if (!*pkg) continue;
      const auto& p = **pkg;
      if (auto bad = validate_package(a.id, kind, p.package)) return fail(*bad);
      if (auto bad = validate_arguments(p.args)) return fail(*bad);
      if (auto bad = validate_environment(p.env)) return fail(*bad);
      EngineDistribution d;
      d.kind = std::string_view(kind) == "npx" ? EngineDistribution::Npx : EngineDistribution::Uvx;
      d.package = p.package;
      d.arguments = p.args;
      d.environment = p.env;
      distributions.push_back(std::move(d));
      runnable = true;
    }
    if (distributions.empty()) return fail(fmt::format("registry agent {} has no distribution", a.id));

    EngineDefinition def;
    def.key = EngineKey::unchecked("registry:" + a.id);
    def.display_name = a.name;
    def.publisher = a.authors.front();
    def.version = a.version;
    def.description = a.id == "gemini" ? retired_description(a.description) : a.description;
    def.authors = a.authors;
    def.license = a.license;
    def.repository = a.repository;
    def.website = a.website;
    def.icon = a.icon;
    def.featured = featured_id(a.id);
    def.source.kind = EngineSource::OfficialRegistry;
    def.source.registry_id = a.id;
    def.source.registry_version = raw->version;
    def.protocol = EngineProtocol::Acp;
    def.distributions = std::move(distributions);
    def.capabilities = registry_capabilities();
    def.install_state.kind = EngineInstallState::NotInstalled;
    def.readiness = runnable ? EngineReadiness::NotInstalled : EngineReadiness::UnsupportedOnHost;
    if (auto al = aliases.find(a.id); al != aliases.end()) def.alias_for = al->second;
    def.registry_present = true;
    out.definitions.push_back(std::move(def));
  }
  return out;
}

std::string_view embedded_registry_document() {
  return {reinterpret_cast<const char*>(embedded_assets::acp_registry), embedded_assets::acp_registry_size};
}

// ---------------------------------------------------------- adapters

namespace {

struct AdapterRow {
  std::string_view registry_key;
  std::string_view builtin_key;
};
constexpr AdapterRow kAdapters[] = {{"registry:claude-acp", "claude-code"},
                                    {"registry:codex-acp", "codex"},
                                    {"registry:opencode", "opencode"},
                                    {"registry:kimi", "kimi-code"},
                                    {"registry:grok-build", "grok"}};

}  // namespace

std::map<std::string, EngineKey> explicit_aliases() {
  std::map<std::string, EngineKey> out;
  for (const auto& row : kAdapters)
    out.emplace(std::string(row.registry_key.substr(9)), EngineKey::unchecked(std::string(row.builtin_key)));
  return out;
}

std::optional<std::string_view> explicit_registry_adapter_target(std::string_view key) {
  const std::string lossy = util::utf8::lossy(key);
  const std::string_view trimmed = util::utf8::trim(lossy);
  for (const auto& row : kAdapters)
    if (util::utf8::ascii_iequals(trimmed, row.registry_key)) return row.builtin_key;
  return std::nullopt;
}

}  // namespace core::engine_catalog
