#include "model/engine.hpp"

namespace model {

const sjson::RecordDef<EngineCapabilitiesInfo>& EngineCapabilitiesInfo::json_record() {
  using C = EngineCapabilitiesInfo;
  static const sjson::RecordDef<C> def{"EngineCapabilitiesInfo", {
      sjson::field("terminal", &C::terminal),
      sjson::field("acp", &C::acp),
      sjson::field("native", &C::native),
      sjson::field("authentication", &C::authentication, {.alt = "auth"}),
      sjson::field("models", &C::models),
      sjson::field("modes", &C::modes),
      sjson::field("slash_commands", &C::slash_commands, {.alt = "commands"}),
      sjson::field("plans", &C::plans),
      sjson::field("permissions", &C::permissions, {.alt = "permission_requests"}),
      sjson::field("images", &C::images),
      sjson::field("mcp", &C::mcp),
      sjson::field("session_load", &C::session_load, {.alt = "load_session"}),
      sjson::field("session_resume", &C::session_resume, {.alt = "resume"}),
      sjson::field("cancellation", &C::cancellation),
      sjson::field("usage", &C::usage),
      sjson::field("conduct", &C::conduct),
  }};
  return def;
}

const sjson::RecordDef<EngineAuthMethodInfo>& EngineAuthMethodInfo::json_record() {
  using M = EngineAuthMethodInfo;
  static const sjson::RecordDef<M> def{"EngineAuthMethodInfo", {
      sjson::field("id", &M::id),
      sjson::field("name", &M::name),
      sjson::field("description", &M::description),
      sjson::field("kind", &M::kind),
  }};
  return def;
}

const sjson::RecordDef<EngineAuth>& EngineAuth::json_record() {
  using A = EngineAuth;
  static const sjson::RecordDef<A> def{"EngineAuth", {
      sjson::field("linked", &A::linked),
      sjson::field("method", &A::method),
      sjson::field("env", &A::env),
      sjson::field("can_login", &A::can_login),
      sjson::field("can_key", &A::can_key),
      sjson::field("installed", &A::installed),
      sjson::field("provider_key_linked", &A::provider_key_linked),
      sjson::field("provider_key_saved", &A::provider_key_saved),
      sjson::field("provider_key_label", &A::provider_key_label),
      sjson::field("provider_profile", &A::provider_profile),
      sjson::field("provider_base_url", &A::provider_base_url),
  }};
  return def;
}

const sjson::RecordDef<ModelInfo>& ModelInfo::json_record() {
  using M = ModelInfo;
  static const sjson::RecordDef<M> def{"ModelInfo", {
      sjson::field("id", &M::id),
      sjson::field("label", &M::label),
      sjson::field("kind", &M::kind),
      sjson::field("efforts", &M::efforts),
      sjson::field("default_effort", &M::default_effort),
      sjson::field("source", &M::source),
      sjson::field("description", &M::description),
      sjson::field("tier", &M::tier),
  }};
  return def;
}

const sjson::RecordDef<EngineDistributionInfo>& EngineDistributionInfo::json_record() {
  using D = EngineDistributionInfo;
  static const sjson::RecordDef<D> def{"EngineDistributionInfo", {
      sjson::field("type", &D::type, {.alt = "kind"}),
      sjson::field("package", &D::package),
      sjson::field("version", &D::version),
      sjson::field("url", &D::url),
      sjson::field("sha256", &D::sha256),
      sjson::field("platform", &D::platform),
      sjson::field("arch", &D::arch),
      sjson::field("runtime", &D::runtime),
      sjson::field("destination", &D::destination),
      sjson::field("integrity", &D::integrity),
      sjson::field("command", &D::command),
      sjson::field("args", &D::args),
      sjson::field("managed", &D::managed),
      sjson::field("verified", &D::verified),
  }};
  return def;
}

const sjson::RecordDef<EngineCatalogSource>& EngineCatalogSource::json_record() {
  using S = EngineCatalogSource;
  static const sjson::RecordDef<S> def{"EngineCatalogSource", {
      sjson::field("kind", &S::kind),
      sjson::field("name", &S::name),
      sjson::field("status", &S::status),
      sjson::field("message", &S::message),
      sjson::field("url", &S::url),
      sjson::field("fetched_at", &S::fetched_at),
      sjson::field("expires_at", &S::expires_at),
      sjson::field("etag", &S::etag),
      sjson::field("fresh", &S::fresh),
      sjson::field("offline", &S::offline),
      sjson::field("refreshEnabled", &S::refresh_enabled, {.alt = "refresh_enabled"}),
  }};
  return def;
}

const sjson::RecordDef<EngineInfo>& EngineInfo::json_record() {
  using E = EngineInfo;
  static const sjson::RecordDef<E> def{"EngineInfo", {
      sjson::field("id", &E::id),
      sjson::field("displayName", &E::display_name, {.alt = "display_name"}),
      sjson::field("available", &E::available),
      sjson::field("description", &E::description),
      sjson::field("publisher", &E::publisher),
      sjson::field("license", &E::license),
      sjson::field("repository", &E::repository),
      sjson::field("website", &E::website),
      sjson::field("icon", &E::icon),
      sjson::field("source", &E::source),
      sjson::field("protocol", &E::protocol),
      sjson::field("featured", &E::featured),
      sjson::field("certified", &E::certified),
      sjson::field("latest_version", &E::latest_version, {.alt = "latestVersion"}),
      sjson::field("installed_version", &E::installed_version, {.alt = "installedVersion"}),
      sjson::field("readiness", &E::readiness),
      sjson::field("status", &E::status),
      sjson::field("message", &E::message),
      sjson::field("open_source", &E::open_source),
      sjson::field("host_supported", &E::host_supported, {.alt = "windows_supported"}),
      sjson::field("capabilities", &E::capabilities),
      sjson::field("authMethods", &E::auth_methods, {.alt = "auth_methods"}),
      sjson::field("distributions", &E::distributions),
      sjson::field("aliases", &E::aliases),
      sjson::field("managed", &E::managed),
      sjson::field("managed_install", &E::managed_install),
      sjson::field("managed_update", &E::managed_update),
      sjson::field("update_available", &E::update_available),
      sjson::field("ready", &E::ready),
      sjson::field("pty_ok", &E::pty_ok),
      sjson::field("mcp", &E::mcp),
      sjson::field("install_hint", &E::install_hint),
      sjson::field("default_model", &E::default_model),
      sjson::field("models", &E::models),
      sjson::field("efforts", &E::efforts),
      sjson::field("modes", &E::modes),
      sjson::field("speeds", &E::speeds),
      sjson::field("mode_labels", &E::mode_labels),
      sjson::field("speed_labels", &E::speed_labels),
      sjson::field("default_mode", &E::default_mode),
      sjson::field("default_speed", &E::default_speed),
  }};
  return def;
}

const sjson::RecordDef<EngineCatalogResponse>& EngineCatalogResponse::json_record() {
  using R = EngineCatalogResponse;
  static const sjson::RecordDef<R> def{"EngineCatalogResponse", {
      sjson::field("schema_version", &R::schema_version, {.alt = "schemaVersion"}),
      sjson::field("source", &R::source),
      sjson::field("engines", &R::engines),
  }};
  return def;
}

tl::expected<EngineCatalogResponse, std::string> engine_catalog_from_value(const nlohmann::ordered_json& reply) {
  const nlohmann::ordered_json* engines = nullptr;
  if (reply.is_object()) {
    auto it = reply.find("engines");
    if (it != reply.end()) engines = &*it;
  }
  if (engines && engines->is_array()) {
    auto r = sjson::from_value<EngineCatalogResponse>(reply);
    if (!r) return tl::unexpected("parse /api/engines: " + r.error().text());
    return std::move(*r);
  }
  EngineCatalogResponse out;
  out.source.kind = "legacy";
  if (engines && engines->is_object()) {
    for (auto it = engines->begin(); it != engines->end(); ++it) {
      auto e = sjson::from_value<EngineInfo>(it.value());
      if (!e) return tl::unexpected("parse /api/engines entry " + it.key() + ": " + e.error().text());
      e->id = it.key();
      out.engines.push_back(std::move(*e));
    }
  }
  return out;
}

}  // namespace model
