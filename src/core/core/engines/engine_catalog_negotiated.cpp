// Recording what ACP engines negotiated: reports are untrusted, so every
// list is cut to its bound and every text checked before it is stored.
#include <chrono>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/engines/engine_catalog.hpp"
#include "logging.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::engine_catalog {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kFileLimit = 1'048'576;

std::uint64_t unix_now_seconds() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

tl::unexpected<CatalogError> err(std::string message) { return tl::unexpected(CatalogError{std::move(message)}); }

std::mutex& negotiated_settings_lock() {
  static std::mutex mu;
  return mu;
}

bool bounded(const std::string& s, std::size_t max) { return bounded_text(s, max).has_value(); }
bool not_blank(const std::string& s) { return !util::utf8::trim(s).empty(); }

// The text of a member when it is a string, else none.
const std::string* text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool flag(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The object under `key`, else under `alt` when `key` is absent.
const Json* object_member(const Json& c, const char* key, const char* alt) {
  if (!c.is_object()) return nullptr;
  auto it = c.find(key);
  if (it == c.end()) it = c.find(alt);
  return it != c.end() && it->is_object() ? &*it : nullptr;
}

CapabilitySupport support(bool yes) { return yes ? CapabilitySupport::Supported : CapabilitySupport::Unsupported; }

EngineCapabilities initialize_capabilities(const Json& c, const Json& auth) {
  EngineCapabilities caps;
  caps.authentication = support(auth.is_array() && !auth.empty());
  bool load = false;
  if (c.is_object()) {
    auto it = c.find("loadSession");
    load = (it != c.end() && it->is_boolean()) ? it->get<bool>() : flag(c, "load_session");
  }
  caps.session_load = support(load);
  const Json* mcp = object_member(c, "mcpCapabilities", "mcp_capabilities");
  caps.mcp_servers = support(mcp && flag(*mcp, "http"));
  caps.models = caps.modes = caps.slash_commands = caps.plans = caps.permissions = CapabilitySupport::Unknown;
  const Json* prompt = object_member(c, "promptCapabilities", "prompt_capabilities");
  caps.images = support(prompt && flag(*prompt, "image"));
  caps.cancellation = CapabilitySupport::Supported;
  caps.terminal = CapabilitySupport::Unsupported;
  caps.conduct = caps.mcp_servers;
  return caps;
}

void flatten_into(const Json& list, std::set<std::string>& seen, std::vector<NegotiatedConfigValue>& out) {
  if (!list.is_array()) return;
  for (const auto& item : list) {
    if (out.size() >= 512) return;
    if (const std::string* value = text_member(item, "value"); value && bounded(*value, 512)) {
      if (!not_blank(*value) || !seen.insert(*value).second) continue;
      NegotiatedConfigValue v;
      v.value = *value;
      const std::string* name = text_member(item, "name");
      v.name = name && bounded(*name, 1024) && not_blank(*name) ? *name : "Option";
      const std::string* desc = text_member(item, "description");
      v.description = desc && bounded(*desc, 4096) ? *desc : "";
      out.push_back(std::move(v));
      continue;
    }
    if (item.is_object())
      if (auto nested = item.find("options"); nested != item.end()) flatten_into(*nested, seen, out);
  }
}

// The frame every recording shares: identity, lock, read, change, stamp, save.
template <class Change>
tl::expected<NegotiatedEngineSettings, CatalogError> record(const EngineCatalogPaths& paths, std::string_view key,
                                                            std::string_view version, Change&& change) {
  if (auto bad = validate_negotiated_identity(key, version)) return err(*bad);
  std::lock_guard lock(negotiated_settings_lock());
  NegotiatedEngineSettings s = load_or_new_negotiated_settings(paths.negotiated_dir, key, version);
  change(s);
  s.updated_at_unix_seconds = unix_now_seconds();
  if (auto saved = save_negotiated_settings(paths.negotiated_dir, s); !saved) return tl::unexpected(saved.error());
  return s;
}

}  // namespace

NegotiatedEngineSettings new_negotiated_settings(std::string_view key, std::string_view version) {
  NegotiatedEngineSettings s;
  s.schema_version = 1;
  s.engine = std::string(key);
  s.engine_version = std::string(version);
  s.capabilities.cancellation = CapabilitySupport::Supported;
  s.capabilities.terminal = CapabilitySupport::Unsupported;
  s.updated_at_unix_seconds = unix_now_seconds();
  return s;
}

NegotiatedEngineSettings load_or_new_negotiated_settings(const fs::path& dir, std::string_view key,
                                                         std::string_view version) {
  auto loaded = load_negotiated_settings(dir, key, version);
  if (!loaded) {
    logging::logger("core::engine_catalog")
        ->warn("replacing invalid negotiated ACP settings: {} engine={}", loaded.error().message, key);
    return new_negotiated_settings(key, version);
  }
  if (!*loaded) return new_negotiated_settings(key, version);
  return std::move(**loaded);
}

tl::expected<void, CatalogError> save_negotiated_settings(const fs::path& dir, const NegotiatedEngineSettings& s) {
  if (auto bad = validate_negotiated_settings(s, s.engine, s.engine_version)) return err(*bad);
  const fs::path file = negotiated_settings_path(dir, s.engine, s.engine_version);
  const std::string text = sjson::to_text(s, sjson::Style::Pretty);
  if (text.size() > kFileLimit) return err("negotiated ACP settings exceed the 1 MiB safety limit");
  if (auto old = util::fs::read_file(file); old && *old == text) return {};
  return atomic_write(file, text);
}

std::pair<std::vector<EngineAuthMethod>, std::map<std::string, NegotiatedTerminalAuthMethod>> sanitize_auth_methods(
    const Json& auth_methods) {
  std::pair<std::vector<EngineAuthMethod>, std::map<std::string, NegotiatedTerminalAuthMethod>> out;
  if (!auth_methods.is_array()) return out;
  std::set<std::string> seen;
  std::size_t examined = 0;
  for (const auto& item : auth_methods) {
    if (examined++ >= 64) break;
    const std::string* id = text_member(item, "id");
    if (!id || !bounded(*id, 256) || !not_blank(*id)) continue;
    if (!seen.insert(*id).second) continue;
    const std::string* type = text_member(item, "type");
    std::string kind = type && bounded(*type, 64) && not_blank(*type) ? *type : "agent";
    if (util::utf8::ascii_iequals(kind, "terminal")) {
      NegotiatedTerminalAuthMethod command;
      auto args = item.find("args");
      if (args != item.end() && !args->is_null()) {
        if (!args->is_array() || args->size() > 64) continue;
        bool ok = true;
        for (const auto& a : *args) {
          ok = ok && a.is_string() && bounded(a.get_ref<const std::string&>(), 4096);
          if (ok) command.arguments.push_back(a.get<std::string>());
        }
        if (!ok) continue;
      }
      auto env = item.find("env");
      if (env != item.end() && !env->is_null()) {
        if (!env->is_object() || env->size() > 64) continue;
        bool ok = true;
        for (auto it = env->begin(); ok && it != env->end(); ++it) {
          ok = it.value().is_string() && !validate_environment({{it.key(), it.value().get<std::string>()}}) &&
               bounded(it.value().get_ref<const std::string&>(), 16384);
          if (ok) command.environment[it.key()] = it.value().get<std::string>();
        }
        if (!ok) continue;
      }
      if (validate_terminal_auth_method(command)) continue;
      out.second[*id] = std::move(command);
    }
    EngineAuthMethod m;
    m.id = *id;
    const std::string* name = text_member(item, "name");
    m.name = name && bounded(*name, 1024) && not_blank(*name) ? *name : "Authentication";
    const std::string* desc = text_member(item, "description");
    m.description = desc && bounded(*desc, 4096) ? *desc : "";
    m.kind = std::move(kind);
    out.first.push_back(std::move(m));
  }
  return out;
}

Json redacted_auth_methods_value(const Json& auth_methods) {
  Json out = Json::array();
  for (const auto& m : sanitize_auth_methods(auth_methods).first) {
    Json j = Json::object();
    j["id"] = m.id;
    j["name"] = m.name;
    j["description"] = m.description;
    j["kind"] = m.kind;
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<NegotiatedConfigValue> flatten_config_values(const Json& options) {
  std::vector<NegotiatedConfigValue> out;
  std::set<std::string> seen;
  flatten_into(options, seen, out);
  return out;
}

std::vector<NegotiatedConfigOption> sanitize_config_options(const std::vector<Json>& options) {
  std::vector<NegotiatedConfigOption> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < options.size() && i < 128; ++i) {
    const Json& item = options[i];
    const std::string* id = text_member(item, "id");
    if (!id || !bounded(*id, 256) || !not_blank(*id)) continue;
    if (!seen.insert(*id).second) continue;
    const std::string* type = text_member(item, "type");
    if (!type || !bounded(*type, 64) || (*type != "select" && *type != "boolean")) continue;
    NegotiatedConfigOption o;
    o.id = *id;
    o.kind = *type;
    if (o.kind == "select") {
      const std::string* current = text_member(item, "currentValue");
      o.current_value = current && bounded(*current, 512) ? *current : "";
      if (auto opts = item.find("options"); opts != item.end()) o.values = flatten_config_values(*opts);
    } else if (auto current = item.find("currentValue"); current != item.end() && current->is_boolean()) {
      o.current_value = current->get<bool>() ? "true" : "false";
    }
    const std::string* name = text_member(item, "name");
    o.name = name && bounded(*name, 1024) && not_blank(*name) ? *name : "Configuration";
    const std::string* desc = text_member(item, "description");
    o.description = desc && bounded(*desc, 4096) ? *desc : "";
    const std::string* category = text_member(item, "category");
    o.category = category && bounded(*category, 128) ? *category : "";
    out.push_back(std::move(o));
  }
  return out;
}

void apply_config_option_capabilities(NegotiatedEngineSettings& s) {
  auto offered = [&](std::string_view category) {
    for (const auto& o : s.session_config_options)
      if (o.kind == "select" && o.category == category && !o.values.empty()) return true;
    return false;
  };
  s.capabilities.models = support(offered("model"));
  s.capabilities.modes = support(offered("mode"));
}

tl::expected<NegotiatedEngineSettings, CatalogError> record_negotiated_acp_initialize(
    const EngineCatalogPaths& paths, std::string_view key, std::string_view version, std::string_view protocol_version,
    const std::optional<Json>& capabilities, const std::optional<Json>& auth_methods) {
  return record(paths, key, version, [&](NegotiatedEngineSettings& s) {
    s.protocol_version = bounded(std::string(protocol_version), 128) ? std::string(protocol_version) : "";
    const Json none;
    s.capabilities = initialize_capabilities(capabilities.value_or(none), auth_methods.value_or(none));
    if (version.starts_with("unversioned-profile-")) s.capabilities.session_load = CapabilitySupport::Unsupported;
    auto [methods, terminal] = sanitize_auth_methods(auth_methods.value_or(none));
    s.auth_methods = std::move(methods);
    s.terminal_auth_methods = std::move(terminal);
    apply_config_option_capabilities(s);
  });
}

tl::expected<NegotiatedEngineSettings, CatalogError> record_negotiated_session_options(
    const EngineCatalogPaths& paths, std::string_view key, std::string_view version, const std::vector<Json>& options) {
  return record(paths, key, version, [&](NegotiatedEngineSettings& s) {
    s.session_config_options = sanitize_config_options(options);
    apply_config_option_capabilities(s);
  });
}

tl::expected<NegotiatedEngineSettings, CatalogError> record_negotiated_authentication_required(
    const EngineCatalogPaths& paths, std::string_view key, std::string_view version, bool required) {
  return record(paths, key, version, [&](NegotiatedEngineSettings& s) { s.authentication_required = required; });
}

}  // namespace core::engine_catalog
