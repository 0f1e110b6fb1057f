#include "backend/pty_host.hpp"

#include <array>

#include "util/utf8.hpp"

namespace backend::pty_host {

namespace {
constexpr std::array<std::string_view, LAST_KIND + 1> KIND_NAMES{
    "Hello",  "HelloAck", "Busy",   "Spawn",  "SpawnAck", "Attach", "AttachAck",
    "Data",   "Input",    "Resize", "Ack",    "Arm",      "Disarm", "ArmAck",
    "PaneDown", "Kill",   "Detach", "Ping",   "Pong",     "Quit",   "InputError"};
}  // namespace

std::string_view kind_name(Kind kind) { return KIND_NAMES[static_cast<std::size_t>(kind)]; }

std::optional<Kind> kind_from_byte(std::uint8_t byte) {
  if (byte > LAST_KIND) return std::nullopt;
  return static_cast<Kind>(byte);
}

const sjson::RecordDef<Hello>& Hello::json_record() {
  static const sjson::RecordDef<Hello> def{"Hello",
                                           {
                                               sjson::required("protocol", &Hello::protocol),
                                               sjson::required("token", &Hello::token),
                                               sjson::required("app_pid", &Hello::app_pid),
                                           }};
  return def;
}

const sjson::RecordDef<PaneSummary>& PaneSummary::json_record() {
  static const sjson::RecordDef<PaneSummary> def{
      "PaneSummary",
      {
          sjson::required("pane_id", &PaneSummary::pane_id),
          sjson::required("agent_id", &PaneSummary::agent_id),
          sjson::required("session_generation", &PaneSummary::session_generation),
          sjson::field("child_pid", &PaneSummary::child_pid),
          sjson::required("alive", &PaneSummary::alive),
          sjson::required("cols", &PaneSummary::cols),
          sjson::required("rows", &PaneSummary::rows),
          sjson::required("retained_bytes", &PaneSummary::retained_bytes),
          sjson::required("armed", &PaneSummary::armed),
      }};
  return def;
}

const sjson::RecordDef<HelloAck>& HelloAck::json_record() {
  static const sjson::RecordDef<HelloAck> def{"HelloAck",
                                              {
                                                  sjson::required("protocol", &HelloAck::protocol),
                                                  sjson::required("host_pid", &HelloAck::host_pid),
                                                  sjson::required("install_id", &HelloAck::install_id),
                                                  sjson::required("panes", &HelloAck::panes),
                                              }};
  return def;
}

const sjson::RecordDef<Busy>& Busy::json_record() {
  static const sjson::RecordDef<Busy> def{"Busy", {sjson::required("owner_pid", &Busy::owner_pid)}};
  return def;
}

const sjson::RecordDef<SpawnRequest>& SpawnRequest::json_record() {
  static const sjson::RecordDef<SpawnRequest> def{
      "SpawnRequest",
      {
          sjson::required("pane_id", &SpawnRequest::pane_id),
          sjson::required("agent_id", &SpawnRequest::agent_id),
          sjson::required("session_generation", &SpawnRequest::session_generation),
          sjson::required("argv", &SpawnRequest::argv),
          sjson::required("cwd", &SpawnRequest::cwd),
          sjson::required("inherit_parent_env", &SpawnRequest::inherit_parent_env),
          sjson::required("env", &SpawnRequest::env),
          sjson::required("cols", &SpawnRequest::cols),
          sjson::required("rows", &SpawnRequest::rows),
      }};
  return def;
}

const sjson::RecordDef<PaneReady>& PaneReady::json_record() {
  static const sjson::RecordDef<PaneReady> def{"PaneReady",
                                               {
                                                   sjson::required("pane_id", &PaneReady::pane_id),
                                                   sjson::field("child_pid", &PaneReady::child_pid),
                                                   sjson::required("spawn_cols", &PaneReady::spawn_cols),
                                                   sjson::required("spawn_rows", &PaneReady::spawn_rows),
                                                   sjson::field("replay_bytes", &PaneReady::replay_bytes),
                                                   sjson::field("stream_offset", &PaneReady::stream_offset),
                                               }};
  return def;
}

const sjson::RecordDef<ResizeRequest>& ResizeRequest::json_record() {
  static const sjson::RecordDef<ResizeRequest> def{"ResizeRequest",
                                                   {
                                                       sjson::required("pane_id", &ResizeRequest::pane_id),
                                                       sjson::required("cols", &ResizeRequest::cols),
                                                       sjson::required("rows", &ResizeRequest::rows),
                                                   }};
  return def;
}

const sjson::RecordDef<AckRequest>& AckRequest::json_record() {
  static const sjson::RecordDef<AckRequest> def{"AckRequest",
                                                {
                                                    sjson::required("pane_id", &AckRequest::pane_id),
                                                    sjson::required("delivered", &AckRequest::delivered),
                                                }};
  return def;
}

const sjson::RecordDef<ArmRequest>& ArmRequest::json_record() {
  static const sjson::RecordDef<ArmRequest> def{"ArmRequest",
                                                {
                                                    sjson::required("pane_id", &ArmRequest::pane_id),
                                                    sjson::required("armed", &ArmRequest::armed),
                                                }};
  return def;
}

const sjson::RecordDef<PaneDown>& PaneDown::json_record() {
  static const sjson::RecordDef<PaneDown> def{"PaneDown",
                                              {
                                                  sjson::required("pane_id", &PaneDown::pane_id),
                                                  sjson::required("reason", &PaneDown::reason),
                                              }};
  return def;
}

const sjson::RecordDef<PaneInputError>& PaneInputError::json_record() {
  static const sjson::RecordDef<PaneInputError> def{"PaneInputError",
                                                    {
                                                        sjson::required("pane_id", &PaneInputError::pane_id),
                                                        sjson::required("error", &PaneInputError::error),
                                                    }};
  return def;
}

const sjson::RecordDef<PaneRef>& PaneRef::json_record() {
  static const sjson::RecordDef<PaneRef> def{"PaneRef", {sjson::required("pane_id", &PaneRef::pane_id)}};
  return def;
}

std::string addressed(std::string_view pane_id, std::string_view bytes) {
  std::string out;
  out.reserve(pane_id.size() + 1 + bytes.size());
  out.append(pane_id);
  out.push_back('\0');
  out.append(bytes);
  return out;
}

std::optional<Addressed> split_addressed(std::string_view payload) {
  auto zero = payload.find('\0');
  if (zero == std::string_view::npos) return std::nullopt;
  std::string_view id = payload.substr(0, zero);
  if (!util::utf8::valid(id)) return std::nullopt;
  return Addressed{std::string(id), payload.substr(zero + 1)};
}

}  // namespace backend::pty_host
