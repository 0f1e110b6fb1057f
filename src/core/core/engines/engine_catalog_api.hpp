#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/engines/engine_catalog.hpp"

// The catalogue answer of GET "/api/engines": the registry status and one
// object per engine, joined with the host's facts (installed programs,
// runtimes, negotiated ACP options).
namespace core::engine_catalog_api {

using Json = nlohmann::ordered_json;

// Loads the current user's catalogue and projects it. Blocking.
tl::expected<Json, engine_catalog::CatalogError> engines_catalogue_v2();

// The "capabilities" object of an engine: the three presentation flags as
// given, then the capabilities the engine declares as supported.
Json capabilities_json(const engine_catalog::EngineCapabilities& c, bool terminal, bool acp, bool native);

// The same for given locations, legacy entries and clock (tests).
Json project_catalogue(const engine_catalog::EngineCatalog& catalog, const engine_catalog::EngineCatalogPaths& paths,
                       const Json& legacy_engines, bool uv_available, bool refresh_enabled);

Json project_definition(const engine_catalog::EngineCatalog& catalog, const engine_catalog::EngineDefinition& definition,
                        const Json* legacy, const std::filesystem::path& engines_dir, bool node_available,
                        bool uv_available);

Json source_object(std::string_view kind, std::string_view name, std::string_view status, std::string_view message,
                   std::string_view url, std::string_view fetched_at, std::string_view expires_at,
                   std::string_view etag, bool fresh, bool offline);

Json legacy_value(const Json* entry, std::string_view member, Json fallback);

bool unsigned_native_only(const std::vector<engine_catalog::EngineDistribution>& distributions);

Json distribution_preview(const engine_catalog::EngineDefinition& definition,
                          const engine_catalog::EngineDistribution& distribution,
                          const std::filesystem::path& engines_dir);

Json distribution_common(std::string_view kind, std::string_view package, std::string_view version,
                         std::string_view url, std::string_view sha256, std::string_view platform,
                         std::string_view arch, std::string_view runtime, std::string_view destination,
                         std::string_view integrity, std::string_view command,
                         const std::vector<std::string>& arguments, bool managed, bool verified);

struct NegotiatedUiOptions {
  Json efforts = Json::array();
  std::string default_effort;
  Json models = Json::array();
  std::string default_model;
  Json modes = Json::array();
  Json mode_labels = Json::object();
  std::string default_mode;
};
NegotiatedUiOptions negotiated_ui_options(const engine_catalog::EngineCatalog& catalog,
                                          const engine_catalog::EngineDefinition& definition);

// RFC 3339 in UTC with whole seconds ("1970-01-01T00:00:00Z"); empty when
// out of range.
std::string rfc3339_utc(std::uint64_t unix_seconds);

}  // namespace core::engine_catalog_api
