#include "guide/guide.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace guide {

namespace {

using nlohmann::ordered_json;

std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t(util::utf8::trim(*s));
  if (t.empty()) return std::nullopt;
  return t;
}

std::uint64_t clamp_turns(std::uint64_t n) { return std::clamp<std::uint64_t>(n, 1, 100000); }
std::uint32_t clamp_days(std::uint32_t n) { return std::clamp<std::uint32_t>(n, 1, 3650); }

// Reads one optional member into `out`; false when present with the wrong type.
template <class T, class Check>
bool member(const ordered_json& v, const char* key, T& out, Check ok) {
  auto it = v.find(key);
  if (it == v.end()) return true;
  if (!ok(*it)) return false;
  out = it->template get<T>();
  return true;
}

bool is_word(const ordered_json& v, std::initializer_list<const char*> words) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return s == w; });
}

}  // namespace

GuideSettings GuideSettings::sanitized() const {
  GuideSettings s = *this;
  s.engine = trimmed(engine);
  s.model = trimmed(model);
  s.voice_id = trimmed(voice_id);
  s.speech_rate = std::isfinite(speech_rate) ? std::clamp(speech_rate, 0.5f, 2.0f) : 1.0f;
  s.speech_volume = std::isfinite(speech_volume) ? std::clamp(speech_volume, 0.0f, 1.0f) : 1.0f;
  s.history.max_turns = clamp_turns(history.max_turns);
  s.history.max_age_days = clamp_days(history.max_age_days);
  return s;
}

std::optional<GuideSettings> settings_from_json(const ordered_json& v) {
  if (!v.is_object()) return std::nullopt;
  GuideSettings s;
  auto opt_text = [&](const char* key, std::optional<std::string>& out) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto number = [](const ordered_json& x) { return x.is_number(); };
  auto flag = [](const ordered_json& x) { return x.is_boolean(); };
  auto unsigned_int = [](const ordered_json& x) { return x.is_number_unsigned(); };
  bool ok = opt_text("engine", s.engine) && opt_text("model", s.model) && opt_text("voice_id", s.voice_id) &&
            member(v, "speech_rate", s.speech_rate, number) && member(v, "speech_volume", s.speech_volume, number) &&
            member(v, "auto_speak", s.auto_speak, flag) && member(v, "muted", s.muted, flag) &&
            member(v, "global_voice_hotkey", s.global_voice_hotkey, flag) &&
            member(v, "remote_tts_consent_version", s.remote_tts_consent_version, unsigned_int) &&
            member(v, "proactivity", s.proactivity,
                   [](const ordered_json& x) { return is_word(x, {"on-demand", "contextual", "active"}); }) &&
            member(v, "permission_mode", s.permission_mode,
                   [](const ordered_json& x) { return is_word(x, {"ask-approval", "full-access"}); }) &&
            member(v, "render_quality", s.render_quality,
                   [](const ordered_json& x) { return is_word(x, {"simple", "full"}); });
  if (!ok) return std::nullopt;
  if (auto h = v.find("history"); h != v.end()) {
    if (!h->is_object()) return std::nullopt;
    ok = member(*h, "persist", s.history.persist, flag) && member(*h, "max_turns", s.history.max_turns, unsigned_int) &&
         member(*h, "max_age_days", s.history.max_age_days, [](const ordered_json& x) {
           return x.is_number_unsigned() && x.get<std::uint64_t>() <= 0xFFFFFFFFull;
         });
    if (!ok) return std::nullopt;
  }
  return s;
}

std::optional<GuideTurn> turn_from_json_line(std::string_view line) {
  auto v = ordered_json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto id = v.find("id");
  if (id == v.end() || !id->is_string()) return std::nullopt;
  GuideTurn t;
  t.id = id->get<std::string>();
  auto text = [&](const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  t.role = text("role");
  t.source = text("source");
  t.status = text("status");
  t.text = text("text");
  if (auto at = v.find("created_at_unix_ms"); at != v.end() && at->is_number_integer()) {
    t.created_at_unix_ms = at->get<std::int64_t>();
  }
  if (auto a = v.find("action_id"); a != v.end() && a->is_string()) t.action_id = a->get<std::string>();
  return t;
}

void trim_guide_history(std::vector<GuideTurn>& turns, const GuideHistorySettings& h, std::int64_t now_ms) {
  const std::int64_t cutoff = now_ms - static_cast<std::int64_t>(clamp_days(h.max_age_days)) * 86'400'000LL;
  std::erase_if(turns, [&](const GuideTurn& t) { return t.created_at_unix_ms > 0 && t.created_at_unix_ms < cutoff; });
  const std::uint64_t keep = clamp_turns(h.max_turns);
  if (turns.size() > keep) turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace guide
