#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "sjson/codec.hpp"

// The window's records of the engine catalogue reply and of an engine's
// sign-in state. Catalogue records use snake_case keys with a few camelCase
// alternatives.
namespace model {

// What one engine supports: sixteen flags, all false by default.
struct EngineCapabilitiesInfo {
  bool terminal = false;
  bool acp = false;
  bool native = false;
  bool authentication = false;
  bool models = false;
  bool modes = false;
  bool slash_commands = false;
  bool plans = false;
  bool permissions = false;
  bool images = false;
  bool mcp = false;
  bool session_load = false;
  bool session_resume = false;
  bool cancellation = false;
  bool usage = false;
  bool conduct = false;

  static const sjson::RecordDef<EngineCapabilitiesInfo>& json_record();
  bool operator==(const EngineCapabilitiesInfo&) const = default;
};

// One sign-in method an engine advertises.
struct EngineAuthMethodInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string kind;

  static const sjson::RecordDef<EngineAuthMethodInfo>& json_record();
  bool operator==(const EngineAuthMethodInfo&) const = default;
};

// One engine's sign-in state.
struct EngineAuth {
  bool linked = false;
  std::string method;
  std::optional<std::string> env;  // API-key variable; none when null or missing
  bool can_login = false;
  bool can_key = false;
  bool installed = false;
  bool provider_key_linked = false;
  bool provider_key_saved = false;
  std::string provider_key_label;
  std::string provider_profile;
  std::string provider_base_url;

  static const sjson::RecordDef<EngineAuth>& json_record();
  bool operator==(const EngineAuth&) const = default;
};

// One model an engine offers.
struct ModelInfo {
  std::string id;
  std::string label;
  std::string kind;
  std::vector<std::string> efforts;
  std::string default_effort;
  std::string source;
  std::string description;
  std::string tier;

  static const sjson::RecordDef<ModelInfo>& json_record();
  bool operator==(const ModelInfo&) const = default;
};

// One way an engine is distributed.
struct EngineDistributionInfo {
  std::string type;  // also read under "kind"
  std::string package;
  std::string version;
  std::string url;
  std::string sha256;
  std::string platform;
  std::string arch;
  std::string runtime;
  std::string destination;
  std::string integrity;
  std::string command;
  std::vector<std::string> args;
  bool managed = false;
  bool verified = false;

  static const sjson::RecordDef<EngineDistributionInfo>& json_record();
  bool operator==(const EngineDistributionInfo&) const = default;
};

// Where catalogue data came from (the whole catalogue, or one engine).
struct EngineCatalogSource {
  std::string kind;
  std::string name;
  std::string status;
  std::string message;
  std::string url;
  std::string fetched_at;
  std::string expires_at;
  std::string etag;
  bool fresh = false;
  bool offline = false;
  bool refresh_enabled = false;  // "refreshEnabled" / "refresh_enabled"

  static const sjson::RecordDef<EngineCatalogSource>& json_record();
  bool operator==(const EngineCatalogSource&) const = default;
};

// One engine as the window sees it.
struct EngineInfo {
  std::string id;
  std::string display_name;
  bool available = false;
  std::string description;
  std::string publisher;
  std::string license;
  std::string repository;
  std::string website;
  std::string icon;
  EngineCatalogSource source;
  std::string protocol;
  bool featured = false;
  bool certified = false;
  std::string latest_version;
  std::string installed_version;
  std::string readiness;
  std::string status;
  std::string message;
  bool open_source = false;
  bool host_supported = false;
  EngineCapabilitiesInfo capabilities;
  std::vector<EngineAuthMethodInfo> auth_methods;
  std::vector<EngineDistributionInfo> distributions;
  std::vector<std::string> aliases;
  bool managed = false;
  bool managed_install = false;
  bool managed_update = false;
  bool update_available = false;
  bool ready = false;
  bool pty_ok = false;
  std::string mcp;
  std::string install_hint;
  std::string default_model;
  std::vector<ModelInfo> models;
  std::vector<std::string> efforts;
  std::vector<std::string> modes;
  std::vector<std::string> speeds;
  std::map<std::string, std::string> mode_labels;   // sorted by key
  std::map<std::string, std::string> speed_labels;  // sorted by key
  std::string default_mode;
  std::string default_speed;

  static const sjson::RecordDef<EngineInfo>& json_record();
  bool operator==(const EngineInfo&) const = default;
};

// The reply of the engine catalogue route.
struct EngineCatalogResponse {
  std::uint32_t schema_version = 0;
  EngineCatalogSource source;
  std::vector<EngineInfo> engines;

  static const sjson::RecordDef<EngineCatalogResponse>& json_record();
  bool operator==(const EngineCatalogResponse&) const = default;
};

// Turns the parsed catalogue reply into the record. When "engines" is an
// array the whole value is read as the reply; otherwise this is the older
// shape: schema 0, source kind "legacy", and one engine per member of an
// "engines" object (the member's key becomes the engine's id), none when
// "engines" is absent or of another type. Errors: "parse /api/engines: {}"
// and "parse /api/engines entry {key}: {}".
tl::expected<EngineCatalogResponse, std::string> engine_catalog_from_value(const nlohmann::ordered_json& reply);

}  // namespace model
