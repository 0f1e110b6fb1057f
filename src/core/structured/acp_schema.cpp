#include "structured/acp_schema.hpp"

#include <fmt/format.h>

namespace structured::acp::schema {

namespace {

using Result = tl::expected<void, std::string>;

const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

tl::expected<std::string, std::string> required_string(const Json& obj, const char* key) {
  const Json* m = member(obj, key);
  if (!m) return tl::unexpected(fmt::format("missing field `{}`", key));
  if (!m->is_string()) return tl::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
  return m->get<std::string>();
}

tl::expected<ProtocolVersion, std::string> read_version(const Json& obj) {
  const Json* m = member(obj, "protocolVersion");
  if (!m) return tl::unexpected(std::string("missing field `protocolVersion`"));
  if (!m->is_number_integer() || m->get<std::int64_t>() < 0 || m->get<std::int64_t>() > 0xffff)
    return tl::unexpected(std::string("invalid type for `protocolVersion`, expected u16"));
  return ProtocolVersion{static_cast<std::uint16_t>(m->get<std::int64_t>())};
}

tl::expected<std::vector<Json>, std::string> optional_list(const Json& obj, const char* key) {
  const Json* m = member(obj, key);
  if (!m) return std::vector<Json>{};
  if (!m->is_array()) return tl::unexpected(fmt::format("invalid type for `{}`, expected a sequence", key));
  return std::vector<Json>(m->begin(), m->end());
}

}  // namespace

std::string ProtocolVersion::debug() const { return fmt::format("ProtocolVersion({})", value); }

Json ClientCapabilities::to_json() const {
  Json fs = Json::object();
  fs["readTextFile"] = read_text_file;
  fs["writeTextFile"] = write_text_file;
  Json j = Json::object();
  j["fs"] = std::move(fs);
  j["terminal"] = terminal;
  return j;
}

Json InitializeRequest::to_json() const {
  Json j = Json::object();
  j["protocolVersion"] = protocol_version.value;
  j["clientCapabilities"] = client_capabilities.to_json();
  if (client_info) j["clientInfo"] = *client_info;
  return j;
}

tl::expected<InitializeResponse, std::string> InitializeResponse::from_json(const Json& v) {
  if (!v.is_object()) return tl::unexpected(std::string("invalid type for initialize answer, expected an object"));
  InitializeResponse r;
  auto version = read_version(v);
  if (!version) return tl::unexpected(version.error());
  r.protocol_version = *version;
  if (const Json* c = member(v, "agentCapabilities")) {
    if (!c->is_object()) return tl::unexpected(std::string("invalid type for `agentCapabilities`, expected an object"));
    r.agent_capabilities = *c;
  }
  if (const Json* a = member(v, "authMethods")) {
    if (!a->is_array()) return tl::unexpected(std::string("invalid type for `authMethods`, expected a sequence"));
    r.auth_methods = *a;
  }
  if (const Json* i = member(v, "agentInfo")) {
    if (!i->is_object()) return tl::unexpected(std::string("invalid type for `agentInfo`, expected an object"));
    r.agent_info = *i;
  }
  if (const Json* m = member(v, "_meta")) r.meta = *m;
  return r;
}

Json AuthenticateRequest::to_json() const { return Json{{"methodId", method_id}}; }

Json NewSessionRequest::to_json() const {
  Json j = Json::object();
  j["cwd"] = cwd;
  j["mcpServers"] = mcp_servers;
  return j;
}

tl::expected<NewSessionResponse, std::string> NewSessionResponse::from_json(const Json& v) {
  if (!v.is_object()) return tl::unexpected(std::string("invalid type for session/new answer, expected an object"));
  NewSessionResponse r;
  auto id = required_string(v, "sessionId");
  if (!id) return tl::unexpected(id.error());
  r.session_id = std::move(*id);
  auto options = optional_list(v, "configOptions");
  if (!options) return tl::unexpected(options.error());
  r.config_options = std::move(*options);
  if (const Json* m = member(v, "modes")) r.modes = *m;
  if (const Json* m = member(v, "models")) r.models = *m;
  return r;
}

Json LoadSessionRequest::to_json() const {
  Json j = Json::object();
  j["sessionId"] = session_id;
  j["cwd"] = cwd;
  j["mcpServers"] = mcp_servers;
  return j;
}

Json ListSessionsRequest::to_json() const {
  Json j = Json::object();
  if (cwd) j["cwd"] = *cwd;
  if (cursor) j["cursor"] = *cursor;
  return j;
}

Json PromptRequest::to_json() const {
  Json j = Json::object();
  j["sessionId"] = session_id;
  j["prompt"] = Json(prompt);
  return j;
}

tl::expected<PromptResponse, std::string> PromptResponse::from_json(const Json& v) {
  if (!v.is_object()) return tl::unexpected(std::string("invalid type for session/prompt answer, expected an object"));
  auto reason = required_string(v, "stopReason");
  if (!reason) return tl::unexpected(reason.error());
  return PromptResponse{std::move(*reason)};
}

Json CancelNotification::to_json() const { return Json{{"sessionId", session_id}}; }

Json SetSessionConfigOptionRequest::to_json() const {
  Json j = Json::object();
  j["sessionId"] = session_id;
  j["configId"] = config_id;
  j["value"] = value;
  return j;
}

tl::expected<SessionNotification, std::string> SessionNotification::from_json(const Json& v) {
  if (!v.is_object()) return tl::unexpected(std::string("invalid type for session/update, expected an object"));
  auto id = required_string(v, "sessionId");
  if (!id) return tl::unexpected(id.error());
  const Json* u = member(v, "update");
  if (!u || !u->is_object()) return tl::unexpected(std::string("missing field `update`"));
  return SessionNotification{std::move(*id), *u};
}

tl::expected<RequestPermissionRequest, std::string> RequestPermissionRequest::from_json(const Json& v) {
  if (!v.is_object())
    return tl::unexpected(std::string("invalid type for session/request_permission, expected an object"));
  auto id = required_string(v, "sessionId");
  if (!id) return tl::unexpected(id.error());
  RequestPermissionRequest r;
  r.session_id = std::move(*id);
  if (const Json* t = member(v, "toolCall")) r.tool_call = *t;
  auto options = optional_list(v, "options");
  if (!options) return tl::unexpected(options.error());
  r.options = std::move(*options);
  return r;
}

Json RequestPermissionResponse::to_json() const {
  Json outcome = Json::object();
  if (selected_option_id) {
    outcome["outcome"] = "selected";
    outcome["optionId"] = *selected_option_id;
  } else {
    outcome["outcome"] = "cancelled";
  }
  return Json{{"outcome", std::move(outcome)}};
}

Json SteeringRequest::to_json() const {
  Json j = Json::object();
  j["sessionId"] = session_id;
  j["prompt"] = Json::array({text_block(text)});
  return j;
}

Json text_block(const std::string& text) {
  Json j = Json::object();
  j["type"] = "text";
  j["text"] = text;
  return j;
}

}  // namespace structured::acp::schema
