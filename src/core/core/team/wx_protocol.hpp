#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sjson/codec.hpp"

// The JSON records that the shim routes exchange with the `wx` shim, and the
// text helpers that word plan usage the same way everywhere.
namespace core::wx_protocol {

struct WhoamiBody {
  std::string agent_id;
  std::string name;
  std::string role;
  std::string workspace_id;
  std::string workspace_name;
  static const sjson::RecordDef<WhoamiBody>& json_record();
};

struct BoardBody {
  std::string board;
  static const sjson::RecordDef<BoardBody>& json_record();
};

struct ResultBody {
  std::string result;
  static const sjson::RecordDef<ResultBody>& json_record();
};

struct ErrorBody {
  std::string error;
  static const sjson::RecordDef<ErrorBody>& json_record();
};

struct AskBody {
  std::string tag;
  std::string text;
  static const sjson::RecordDef<AskBody>& json_record();
};

struct StatusLineAckBody {
  std::string result;
  double warn_percent = 0;
  bool enabled = false;
  static const sjson::RecordDef<StatusLineAckBody>& json_record();
};

enum class UsageLevel { ok, warn, over };

struct UsageWindowBody {
  std::string label;
  std::uint64_t window_minutes = 0;
  double used_percent = 0;
  std::int64_t resets_at = 0;
  std::string scope;
  UsageLevel level = UsageLevel::ok;
  std::string text;
  std::string reset_in;
  static const sjson::RecordDef<UsageWindowBody>& json_record();
};

struct UsageServiceBody {
  std::string health;
  std::string provider;
  std::string headline;
  std::vector<std::string> issues;
  std::string page_url;
  std::string read_age;
  std::string caveat;
  static const sjson::RecordDef<UsageServiceBody>& json_record();
};

struct UsageBody {
  std::string account_id;
  std::string label;
  std::string engine;
  bool known = false;
  std::string source;
  std::int64_t figure_at_ms = 0;
  std::string age;
  double warn_percent = 0;
  std::string reason;
  std::vector<UsageWindowBody> windows;
  UsageServiceBody service;
  static const sjson::RecordDef<UsageBody>& json_record();
};

// Request records.
struct NoteRequest {
  std::string note;
  static const sjson::RecordDef<NoteRequest>& json_record();
};

struct MessageRequest {
  std::string to;
  std::string text;
  static const sjson::RecordDef<MessageRequest>& json_record();
};

struct AskRequest {
  std::string question;
  std::vector<std::string> options;
  std::optional<std::uint64_t> timeout_secs;
  static const sjson::RecordDef<AskRequest>& json_record();
};

struct StatusLineWindow {
  std::uint64_t window_minutes = 0;
  double used_percent = 0;
  std::int64_t resets_at = 0;
  static const sjson::RecordDef<StatusLineWindow>& json_record();
};

struct StatusLineRequest {
  std::vector<StatusLineWindow> windows;
  static const sjson::RecordDef<StatusLineRequest>& json_record();
};

// Reads a record from request or reply bytes; the error is the reader's
// description ("missing field `note` at line 1 column 2", ...).
template <class T>
tl::expected<T, std::string> read_record(std::string_view text) {
  auto r = sjson::from_text<T>(text);
  if (!r) return tl::unexpected(r.error().text());
  return std::move(*r);
}

// Compact JSON form of a record, keys in declaration order.
template <class T>
std::string to_json_text(const T& record) {
  return sjson::to_text(record);
}

// "5h", "weekly", "{}h" for whole hours, else "{}m".
std::string window_label(std::uint64_t minutes);

// How long ago 'past_ms' was at 'now_ms': "<1 min ago", "{} min ago", "{} h ago".
std::string read_age_text(std::uint64_t now_ms, std::uint64_t past_ms);

// Time left until a reset given in Unix seconds: "not started", "due now",
// "in <1m", "in {}m", "in {}h {}m", "in {}d {}h".
std::string reset_remaining_text(std::uint64_t now_ms, std::int64_t resets_at_secs);

// One line summarising an account's windows and the age of the figures;
// none when nothing is known. With 'color' each window's text is wrapped in
// an ANSI colour by its level.
std::optional<std::string> compact_usage_line(const UsageBody& body, bool color);

inline constexpr std::size_t BOARD_TAIL_BYTES = 131072;

// The board, or a notice line and its last 128 KiB starting at a line.
std::string bounded_board_tail(std::string_view board);

}  // namespace core::wx_protocol

template <>
struct sjson::EnumNames<core::wx_protocol::UsageLevel> {
  static constexpr std::array<std::string_view, 3> names{"ok", "warn", "over"};
};
