#include "core/team/wx_protocol.hpp"

#include <limits>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace core::wx_protocol {

using sjson::field;
using sjson::required;

const sjson::RecordDef<WhoamiBody>& WhoamiBody::json_record() {
  static const sjson::RecordDef<WhoamiBody> def{"WhoamiBody",
                                                {
                                                    required("agent_id", &WhoamiBody::agent_id),
                                                    required("name", &WhoamiBody::name),
                                                    required("role", &WhoamiBody::role),
                                                    required("workspace_id", &WhoamiBody::workspace_id),
                                                    required("workspace_name", &WhoamiBody::workspace_name),
                                                }};
  return def;
}

const sjson::RecordDef<BoardBody>& BoardBody::json_record() {
  static const sjson::RecordDef<BoardBody> def{"BoardBody", {required("board", &BoardBody::board)}};
  return def;
}

const sjson::RecordDef<ResultBody>& ResultBody::json_record() {
  static const sjson::RecordDef<ResultBody> def{"ResultBody", {required("result", &ResultBody::result)}};
  return def;
}

const sjson::RecordDef<ErrorBody>& ErrorBody::json_record() {
  static const sjson::RecordDef<ErrorBody> def{"ErrorBody", {required("error", &ErrorBody::error)}};
  return def;
}

const sjson::RecordDef<AskBody>& AskBody::json_record() {
  static const sjson::RecordDef<AskBody> def{"AskBody",
                                             {required("tag", &AskBody::tag), required("text", &AskBody::text)}};
  return def;
}

const sjson::RecordDef<StatusLineAckBody>& StatusLineAckBody::json_record() {
  static const sjson::RecordDef<StatusLineAckBody> def{"StatusLineAckBody",
                                                       {
                                                           required("result", &StatusLineAckBody::result),
                                                           required("warn_percent", &StatusLineAckBody::warn_percent),
                                                           required("enabled", &StatusLineAckBody::enabled),
                                                       }};
  return def;
}

const sjson::RecordDef<UsageWindowBody>& UsageWindowBody::json_record() {
  static const sjson::RecordDef<UsageWindowBody> def{"UsageWindowBody",
                                                     {
                                                         required("label", &UsageWindowBody::label),
                                                         required("window_minutes", &UsageWindowBody::window_minutes),
                                                         required("used_percent", &UsageWindowBody::used_percent),
                                                         required("resets_at", &UsageWindowBody::resets_at),
                                                         field("scope", &UsageWindowBody::scope),
                                                         required("level", &UsageWindowBody::level),
                                                         required("text", &UsageWindowBody::text),
                                                         required("reset_in", &UsageWindowBody::reset_in),
                                                     }};
  return def;
}

const sjson::RecordDef<UsageServiceBody>& UsageServiceBody::json_record() {
  static const sjson::RecordDef<UsageServiceBody> def{"UsageServiceBody",
                                                      {
                                                          field("health", &UsageServiceBody::health),
                                                          field("provider", &UsageServiceBody::provider),
                                                          field("headline", &UsageServiceBody::headline),
                                                          field("issues", &UsageServiceBody::issues),
                                                          field("page_url", &UsageServiceBody::page_url),
                                                          field("read_age", &UsageServiceBody::read_age),
                                                          field("caveat", &UsageServiceBody::caveat),
                                                      }};
  return def;
}

const sjson::RecordDef<UsageBody>& UsageBody::json_record() {
  static const sjson::RecordDef<UsageBody> def{"UsageBody",
                                               {
                                                   required("account_id", &UsageBody::account_id),
                                                   required("label", &UsageBody::label),
                                                   required("engine", &UsageBody::engine),
                                                   required("known", &UsageBody::known),
                                                   field("source", &UsageBody::source),
                                                   field("figure_at_ms", &UsageBody::figure_at_ms),
                                                   field("age", &UsageBody::age),
                                                   field("warn_percent", &UsageBody::warn_percent),
                                                   field("reason", &UsageBody::reason),
                                                   field("windows", &UsageBody::windows),
                                                   field("service", &UsageBody::service),
                                               }};
  return def;
}

const sjson::RecordDef<NoteRequest>& NoteRequest::json_record() {
  static const sjson::RecordDef<NoteRequest> def{"NoteRequest", {required("note", &NoteRequest::note)}};
  return def;
}

const sjson::RecordDef<MessageRequest>& MessageRequest::json_record() {
  static const sjson::RecordDef<MessageRequest> def{
      "MessageRequest", {required("to", &MessageRequest::to), required("text", &MessageRequest::text)}};
  return def;
}

const sjson::RecordDef<AskRequest>& AskRequest::json_record() {
  static const sjson::RecordDef<AskRequest> def{"AskRequest",
                                                {
                                                    required("question", &AskRequest::question),
                                                    field("options", &AskRequest::options),
                                                    field("timeout_secs", &AskRequest::timeout_secs),
                                                }};
  return def;
}

const sjson::RecordDef<StatusLineWindow>& StatusLineWindow::json_record() {
  static const sjson::RecordDef<StatusLineWindow> def{"StatusLineWindow",
                                                      {
                                                          required("window_minutes", &StatusLineWindow::window_minutes),
                                                          required("used_percent", &StatusLineWindow::used_percent),
                                                          field("resets_at", &StatusLineWindow::resets_at),
                                                      }};
  return def;
}

const sjson::RecordDef<StatusLineRequest>& StatusLineRequest::json_record() {
  static const sjson::RecordDef<StatusLineRequest> def{"StatusLineRequest",
                                                       {required("windows", &StatusLineRequest::windows)}};
  return def;
}

// ------------------------------------------------------------- text helpers

std::string window_label(std::uint64_t minutes) {
  if (minutes == 300) return "5h";
  if (minutes == 10080) return "weekly";
  if (minutes % 60 == 0) return fmt::format("{}h", minutes / 60);
  return fmt::format("{}m", minutes);
}

std::string read_age_text(std::uint64_t now_ms, std::uint64_t past_ms) {
  const auto d = static_cast<std::int64_t>(now_ms - past_ms);
  if (d < 60000) return "<1 min ago";
  if (d < 3600000) return fmt::format("{} min ago", d / 60000);
  return fmt::format("{} h ago", d / 3600000);
}

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

}  // namespace

std::string reset_remaining_text(std::uint64_t now_ms, std::int64_t resets_at_secs) {
  if (resets_at_secs <= 0) return "not started";
  std::int64_t reset_ms;
  if (__builtin_mul_overflow(resets_at_secs, std::int64_t{1000}, &reset_ms)) reset_ms = kMax;
  const std::int64_t now = now_ms > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(now_ms);
  const std::int64_t r = sat_sub(reset_ms, now);
  if (r <= 0) return "due now";
  if (r < 60000) return "in <1m";
  const std::int64_t e = sat_add(r, 59999);
  const std::int64_t days = e / 86400000;
  const std::int64_t hours = (e / 3600000) % 24;
  const std::int64_t minutes = (e / 60000) % 60;
  if (e >= 86400000) return fmt::format("in {}d {}h", days, hours);
  if (hours != 0) return fmt::format("in {}h {}m", hours, minutes);
  return fmt::format("in {}m", minutes);
}

std::optional<std::string> compact_usage_line(const UsageBody& body, bool color) {
  if (!body.known || body.windows.empty()) return std::nullopt;
  std::string out;
  for (const auto& w : body.windows) {
    std::string text = w.text;
    if (color) {
      const char* c = w.level == UsageLevel::over ? "\x1b[31m" : w.level == UsageLevel::warn ? "\x1b[33m" : "\x1b[32m";
      text = c + text + "\x1b[0m";
    }
    if (!out.empty()) out += " | ";
    out += fmt::format("{} {} \u00b7 resets {}", w.label, text, w.reset_in);
  }
  out += " | ";
  out += body.age;
  return out;
}

std::string bounded_board_tail(std::string_view board) {
  if (board.size() <= BOARD_TAIL_BYTES) return std::string(board);
  std::size_t start = board.size() - BOARD_TAIL_BYTES;
  // Move forward to the next character boundary so no sequence is split.
  while (start < board.size() && (static_cast<unsigned char>(board[start]) & 0xC0) == 0x80) ++start;
  std::string_view tail = board.substr(start);
  if (auto nl = tail.find('\n'); nl != std::string_view::npos) tail.remove_prefix(nl + 1);
  std::string out = "\u2026 earlier board lines omitted (this is the tail) \u2026\n";
  out += tail;
  return out;
}

}  // namespace core::wx_protocol
