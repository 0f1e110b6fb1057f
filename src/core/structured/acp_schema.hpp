#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

// The Agent Client Protocol messages the client sends and reads, as typed
// records over their JSON. Readers take the protocol's defaults for members
// it lets the agent leave out, and fail only on members of the wrong type.
namespace structured::acp::schema {

using Json = nlohmann::ordered_json;

inline constexpr const char* kInitialize = "initialize";
inline constexpr const char* kAuthenticate = "authenticate";
inline constexpr const char* kSessionNew = "session/new";
inline constexpr const char* kSessionLoad = "session/load";
inline constexpr const char* kSessionList = "session/list";
inline constexpr const char* kSessionPrompt = "session/prompt";
inline constexpr const char* kSessionCancel = "session/cancel";
inline constexpr const char* kSessionSetConfigOption = "session/set_config_option";
inline constexpr const char* kSessionUpdate = "session/update";
inline constexpr const char* kSessionRequestPermission = "session/request_permission";
inline constexpr const char* kSessionSteering = "_session/steering";

// The protocol version this client speaks.
inline constexpr std::uint16_t kLatestProtocolVersion = 1;

struct ProtocolVersion {
  std::uint16_t value = kLatestProtocolVersion;
  // "ProtocolVersion(1)".
  std::string debug() const;
  bool operator==(const ProtocolVersion&) const = default;
};

struct ClientCapabilities {
  bool read_text_file = false;
  bool write_text_file = false;
  bool terminal = false;
  Json to_json() const;
};

struct InitializeRequest {
  ProtocolVersion protocol_version;
  ClientCapabilities client_capabilities;
  std::optional<Json> client_info;  // {"name", "version"}; left out when none
  Json to_json() const;
};

struct InitializeResponse {
  ProtocolVersion protocol_version;
  Json agent_capabilities = Json::object();  // as the agent wrote it
  Json auth_methods = Json::array();         // a missing list is empty
  std::optional<Json> agent_info;            // none when the agent sent none (or null)
  std::optional<Json> meta;                  // "_meta"
  static tl::expected<InitializeResponse, std::string> from_json(const Json& v);
};

struct AuthenticateRequest {
  std::string method_id;
  Json to_json() const;
};

struct NewSessionRequest {
  std::string cwd;
  Json mcp_servers = Json::array();
  Json to_json() const;
};

struct NewSessionResponse {
  std::string session_id;
  std::vector<Json> config_options;  // "configOptions", empty when absent
  std::optional<Json> modes;
  std::optional<Json> models;
  static tl::expected<NewSessionResponse, std::string> from_json(const Json& v);
};

struct LoadSessionRequest {
  std::string session_id;
  std::string cwd;
  Json mcp_servers = Json::array();
  Json to_json() const;
};

struct ListSessionsRequest {
  std::optional<std::string> cwd;
  std::optional<std::string> cursor;
  Json to_json() const;
};

struct PromptRequest {
  std::string session_id;
  std::vector<Json> prompt;  // content blocks
  Json to_json() const;
};

struct PromptResponse {
  std::string stop_reason;
  static tl::expected<PromptResponse, std::string> from_json(const Json& v);
};

struct CancelNotification {
  std::string session_id;
  Json to_json() const;
};

struct SetSessionConfigOptionRequest {
  std::string session_id;
  std::string config_id;
  Json value;
  Json to_json() const;
};

struct SessionNotification {
  std::string session_id;
  Json update;
  static tl::expected<SessionNotification, std::string> from_json(const Json& v);
};

struct RequestPermissionRequest {
  std::string session_id;
  Json tool_call;
  std::vector<Json> options;
  static tl::expected<RequestPermissionRequest, std::string> from_json(const Json& v);
};

// {"outcome": {"outcome": "selected", "optionId": id}} or "cancelled".
struct RequestPermissionResponse {
  std::optional<std::string> selected_option_id;  // none: cancelled
  Json to_json() const;
};

struct SteeringRequest {
  std::string session_id;
  std::string text;
  Json to_json() const;
};

// A text content block {"type": "text", "text": ...}.
Json text_block(const std::string& text);

}  // namespace structured::acp::schema
