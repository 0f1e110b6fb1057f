#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The Agent Guide's settings and transcript records.
namespace guide {

struct GuideHistorySettings {
  bool persist = false;
  std::uint64_t max_turns = 1000;
  std::uint32_t max_age_days = 30;
  bool operator==(const GuideHistorySettings&) const = default;
};

struct GuideSettings {
  std::optional<std::string> engine;
  std::optional<std::string> model;
  std::optional<std::string> voice_id;
  float speech_rate = 1.0f;
  float speech_volume = 1.0f;
  bool auto_speak = true;
  bool muted = false;
  bool global_voice_hotkey = true;
  std::uint64_t remote_tts_consent_version = 0;
  std::string proactivity = "contextual";  // "on-demand", "contextual", "active"
  GuideHistorySettings history;
  std::string permission_mode = "ask-approval";  // or "full-access"
  std::string render_quality = "full";           // or "simple"

  // Trimmed texts (blank: absent), rate 0.5..2 and volume 0..1 (not finite:
  // 1), turn limit 1..100,000, age 1..3650 days.
  GuideSettings sanitized() const;
  bool operator==(const GuideSettings&) const = default;
};

// The stored "wendrix.guide" object; none when it is not one or a member has
// the wrong type or an unknown word. Missing members take their defaults.
std::optional<GuideSettings> settings_from_json(const nlohmann::ordered_json& v);

// One transcript turn as "history.jsonl" holds it (one compact object a line).
struct GuideTurn {
  std::string id;
  std::string role;
  std::string source;
  std::string status;
  std::string text;
  std::int64_t created_at_unix_ms = 0;
  std::optional<std::string> action_id;
  bool operator==(const GuideTurn&) const = default;
};
// Lenient: needs a text "id"; other members of the wrong type read empty.
std::optional<GuideTurn> turn_from_json_line(std::string_view line);

// Drops turns created (above 0) before now minus max_age_days, then keeps the
// last max_turns (both clamped as in sanitized).
void trim_guide_history(std::vector<GuideTurn>& turns, const GuideHistorySettings& h, std::int64_t now_ms);

}  // namespace guide
