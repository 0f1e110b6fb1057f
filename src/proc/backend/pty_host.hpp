#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sjson/codec.hpp"

// The frame kinds and JSON messages spoken between the app and its PTY host.
namespace backend::pty_host {

inline constexpr std::uint32_t PROTOCOL = 1;

enum class Kind : std::uint8_t {
  Hello = 0,
  HelloAck = 1,
  Busy = 2,
  Spawn = 3,
  SpawnAck = 4,
  Attach = 5,
  AttachAck = 6,
  Data = 7,
  Input = 8,
  Resize = 9,
  Ack = 10,
  Arm = 11,
  Disarm = 12,
  ArmAck = 13,
  PaneDown = 14,
  Kill = 15,
  Detach = 16,
  Ping = 17,
  Pong = 18,
  Quit = 19,
  InputError = 20,
};
inline constexpr std::uint8_t LAST_KIND = 20;

std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_byte(std::uint8_t byte);

struct Hello {
  std::uint32_t protocol = PROTOCOL;
  std::string token;
  std::uint32_t app_pid = 0;
  static const sjson::RecordDef<Hello>& json_record();
};

struct PaneSummary {
  std::string pane_id;
  std::string agent_id;
  std::string session_generation;
  std::optional<std::uint32_t> child_pid;
  bool alive = true;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint64_t retained_bytes = 0;
  bool armed = false;
  static const sjson::RecordDef<PaneSummary>& json_record();
};

struct HelloAck {
  std::uint32_t protocol = PROTOCOL;
  std::uint32_t host_pid = 0;
  std::string install_id;
  std::vector<PaneSummary> panes;
  static const sjson::RecordDef<HelloAck>& json_record();
};

struct Busy {
  std::uint32_t owner_pid = 0;
  static const sjson::RecordDef<Busy>& json_record();
};

struct SpawnRequest {
  std::string pane_id;
  std::string agent_id;
  std::string session_generation;
  std::vector<std::string> argv;
  std::string cwd;
  bool inherit_parent_env = false;
  std::vector<std::pair<std::string, std::string>> env;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  static const sjson::RecordDef<SpawnRequest>& json_record();
};

struct PaneReady {
  std::string pane_id;
  std::optional<std::uint32_t> child_pid;
  std::uint16_t spawn_cols = 0;
  std::uint16_t spawn_rows = 0;
  std::uint64_t replay_bytes = 0;
  std::uint64_t stream_offset = 0;
  static const sjson::RecordDef<PaneReady>& json_record();
};

struct ResizeRequest {
  std::string pane_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  static const sjson::RecordDef<ResizeRequest>& json_record();
};

struct AckRequest {
  std::string pane_id;
  std::uint64_t delivered = 0;
  static const sjson::RecordDef<AckRequest>& json_record();
};

struct ArmRequest {
  std::string pane_id;
  bool armed = false;
  static const sjson::RecordDef<ArmRequest>& json_record();
};

struct PaneDown {
  std::string pane_id;
  std::string reason;
  static const sjson::RecordDef<PaneDown>& json_record();
};

struct PaneInputError {
  std::string pane_id;
  std::string error;
  static const sjson::RecordDef<PaneInputError>& json_record();
};

struct PaneRef {
  std::string pane_id;
  static const sjson::RecordDef<PaneRef>& json_record();
};

// Data and Input payloads: the pane id, one zero byte, then the raw bytes.
std::string addressed(std::string_view pane_id, std::string_view bytes);
struct Addressed {
  std::string pane_id;
  std::string_view bytes;  // points into the split payload
};
// Splits at the first zero byte; none without one or with a non-UTF-8 id.
std::optional<Addressed> split_addressed(std::string_view payload);

}  // namespace backend::pty_host
