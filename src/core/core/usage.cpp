#include "core/usage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace core::usage {

namespace wx = core::wx_protocol;

UsageAccount account_of(std::string_view engine_in, bool alibaba_plan) {
  std::string engine(engine_in);
  const std::string folded = util::utf8::ascii_lower(util::utf8::trim(engine_in));
  static const std::pair<const char*, const char*> kAdapters[] = {{"registry:claude-acp", "claude-code"},
                                                                  {"registry:codex-acp", "codex"},
                                                                  {"registry:opencode", "opencode"},
                                                                  {"registry:kimi", "kimi-code"},
                                                                  {"registry:grok-build", "grok"}};
  for (const auto& [key, builtin] : kAdapters) {
    if (folded == key) engine = builtin;
  }
  if (engine == "claude-code") return {"anthropic-claude", "Anthropic (claude-code)", "claude-code"};
  if (engine == "codex") {
    if (alibaba_plan) return {"alibaba-token-plan", "Alibaba Token Plan (via codex)", "alibaba-token-plan"};
    return {"chatgpt-codex", "ChatGPT (codex)", "codex"};
  }
  if (engine == "opencode") {
    if (alibaba_plan) return {"alibaba-token-plan", "Alibaba Token Plan (via opencode)", "alibaba-token-plan"};
    return {"opencode", "opencode", "opencode"};
  }
  if (engine == "kimi-code") return {"kimi", "Kimi Code", "kimi-code"};
  if (engine == "muse") return {"meta-muse", "Meta (muse)", "muse"};
  if (engine == "grok") return {"grok", "Grok", "grok"};
  if (engine == "antigravity") return {"google-antigravity", "Google Antigravity (agy)", "antigravity"};
  return {engine, engine, engine};
}

bool draws_on_alibaba_plan(std::string_view engine, std::string_view model_in) {
  const std::string_view model = util::utf8::trim(model_in);
  if (engine == "codex") return model == "qwen3.8-max-preview" || model == "alibaba-token-plan/qwen3.8-max-preview";
  if (engine == "opencode") return model == "bailian-token-plan/qwen3.8-max-preview";
  return false;
}

std::optional<nlohmann::ordered_json> pref(const std::optional<std::filesystem::path>& path, std::string_view key) {
  if (!path) return std::nullopt;
  auto text = util::fs::read_file(*path);
  if (!text) return std::nullopt;
  auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find(std::string(key));
  if (it == doc.end()) return std::nullopt;
  return *it;
}

bool cli_enabled_for(const std::optional<std::filesystem::path>& path, std::string_view usage_key) {
  auto v = pref(path, "wendrix.usage-cli-enabled." + std::string(usage_key));
  if (v && v->is_boolean()) return v->get<bool>();
  return true;
}

double warn_percent_for(const std::optional<std::filesystem::path>& path, std::string_view usage_key) {
  auto v = pref(path, "wendrix.usage-cli-threshold-pct." + std::string(usage_key));
  if (v && v->is_number()) {
    double d = v->get<double>();
    if (std::isfinite(d)) return std::clamp(d, 1.0, 100.0);
  }
  return 75.0;
}

std::int64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::string_view outcome_word(StatuslineOutcome o) {
  switch (o) {
    case StatuslineOutcome::Stored: return "stored";
    case StatuslineOutcome::Throttled: return "throttled";
    case StatuslineOutcome::Unchanged: return "unchanged";
    case StatuslineOutcome::Stale: return "stale";
  }
  return "stored";
}

std::optional<UsageCache::Entry> UsageCache::entry(const std::string& usage_key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(usage_key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void UsageCache::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

UsageCache& GLOBAL_CACHE() {
  static UsageCache cache;
  return cache;
}

namespace {

wx::UsageWindowBody window_body(const RateWindow& w, double threshold, std::int64_t now_ms) {
  wx::UsageWindowBody b;
  b.label = wx::window_label(w.window_minutes);
  if (!w.scope.empty()) b.label += " \u00b7 " + w.scope;
  b.window_minutes = w.window_minutes;
  b.used_percent = w.used_percent;
  b.resets_at = w.resets_at;
  b.scope = w.scope;
  if (w.used_percent >= 90)
    b.level = wx::UsageLevel::over;
  else if (w.used_percent >= threshold)
    b.level = wx::UsageLevel::warn;
  else
    b.level = wx::UsageLevel::ok;
  b.text = fmt::format("\u2265{:.1f}% used", w.used_percent);
  b.reset_in = wx::reset_remaining_text(static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0)), w.resets_at);
  return b;
}

}  // namespace

wx::UsageBody cached_usage_body(const UsageCache& cache, const UsageAccount& account,
                                const std::optional<std::filesystem::path>& pref_path, std::int64_t now_ms) {
  wx::UsageBody body;
  body.account_id = account.account_id;
  body.label = account.label;
  body.engine = account.engine;
  body.warn_percent = warn_percent_for(pref_path, account.engine);
  // No vendor status reader runs in this build: the status is unknown.
  body.service.health = "unknown";
  if (!cli_enabled_for(pref_path, account.engine)) {
    body.reason = "disabled in Settings";
    return body;
  }
  std::optional<Usage> usage;
  {
    std::lock_guard lock(cache.mu_);
    auto it = cache.entries_.find(account.engine);
    if (it != cache.entries_.end()) usage = it->second.usage;
  }
  if (!usage) {
    body.reason = fmt::format("no usage has been read for {} yet", account.label);
    return body;
  }
  if (auto* err = std::get_if<std::string>(&*usage)) {
    body.reason = *err;
    return body;
  }
  const auto& reading = std::get<UsageReading>(*usage);
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0));
  body.known = true;
  body.source = reading.source;
  body.figure_at_ms = reading.as_of_ms;
  body.age = wx::read_age_text(now, static_cast<std::uint64_t>(std::max<std::int64_t>(reading.as_of_ms, 0)));
  for (const auto& w : reading.windows) body.windows.push_back(window_body(w, body.warn_percent, now_ms));
  return body;
}

tl::expected<StatuslineOutcome, std::string> ingest_claude_statusline(
    std::string_view usage_key, const std::vector<wx::StatusLineWindow>& windows) {
  if (windows.empty()) return tl::unexpected(std::string("no rate-limit windows in this payload"));
  std::vector<std::uint64_t> seen;
  for (const auto& w : windows) {
    if (w.window_minutes != 300 && w.window_minutes != 10080)
      return tl::unexpected(fmt::format("unknown window length {} minutes", w.window_minutes));
    if (!std::isfinite(w.used_percent) || w.used_percent < 0 || w.used_percent > 100)
      return tl::unexpected(std::string("a used percentage outside 0..=100"));
    if (w.resets_at < 0 || w.resets_at > 4102444800)
      return tl::unexpected(std::string("a reset time no countdown can express"));
    if (std::find(seen.begin(), seen.end(), w.window_minutes) != seen.end())
      return tl::unexpected(fmt::format("the {} minute window appears twice", w.window_minutes));
    seen.push_back(w.window_minutes);
  }
  std::vector<RateWindow> posted;
  for (const auto& w : windows) posted.push_back({w.window_minutes, w.used_percent, w.resets_at, ""});
  const std::int64_t figure_at = now_millis();

  UsageCache& cache = GLOBAL_CACHE();
  const auto now = UsageCache::Clock::now();
  std::lock_guard lock(cache.mu_);
  const std::string key(usage_key);
  auto it = cache.entries_.find(key);
  UsageCache::Entry fresh;
  fresh.refresh_at = now;
  if (it != cache.entries_.end()) {
    const auto& e = it->second;
    if (e.history.posted_at && now - *e.history.posted_at < std::chrono::seconds(15)) return StatuslineOutcome::Throttled;
    if (!e.history.windows.empty() && e.history.windows == posted) return StatuslineOutcome::Unchanged;
    if (auto* reading = std::get_if<UsageReading>(&e.usage)) {
      for (const auto& p : posted) {
        for (const auto& c : reading->windows) {
          if (c.scope == p.scope && c.window_minutes == p.window_minutes && c.resets_at > 0 &&
              c.resets_at == p.resets_at && p.used_percent < c.used_percent)
            return StatuslineOutcome::Stale;
        }
      }
    }
    fresh.refresh_at = e.refresh_at;
  }
  UsageReading reading;
  reading.source = "Claude Code status line";
  reading.as_of_ms = figure_at;
  reading.windows = posted;
  if (it != cache.entries_.end()) {
    if (auto* old = std::get_if<UsageReading>(&it->second.usage)) {
      bool carried = false;
      for (const auto& c : old->windows) {
        bool matched = std::any_of(posted.begin(), posted.end(), [&](const RateWindow& p) {
          return p.scope == c.scope && p.window_minutes == c.window_minutes;
        });
        if (!matched) {
          reading.windows.push_back(c);
          carried = true;
        }
      }
      if (carried) reading.source = "Claude Code status line + carried rows";
    }
  }
  fresh.history.windows = posted;
  fresh.history.posted_at = now;
  fresh.usage = std::move(reading);
  fresh.fetched_at = now;
  fresh.in_flight = false;
  fresh.from_statusline = true;
  cache.entries_[key] = std::move(fresh);
  return StatuslineOutcome::Stored;
}

wx::StatusLineAckBody statusline_ack_body(StatuslineOutcome outcome,
                                          const std::optional<std::filesystem::path>& pref_path,
                                          std::string_view usage_key) {
  wx::StatusLineAckBody b;
  b.result = std::string(outcome_word(outcome));
  b.warn_percent = warn_percent_for(pref_path, usage_key);
  b.enabled = cli_enabled_for(pref_path, usage_key);
  return b;
}

std::optional<std::filesystem::path> claude_config_dir() {
  if (const char* d = std::getenv("CLAUDE_CONFIG_DIR"); d && *d) return std::filesystem::path(d);
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".claude";
  return std::nullopt;
}

bool claude_subscription_is_readable() {
  auto dir = claude_config_dir();
  if (!dir) return false;
  auto text = util::fs::read_file(*dir / ".credentials.json");
  if (!text) return false;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto o = doc.find("claudeAiOauth");
  if (o == doc.end() || !o->is_object()) return false;
  auto t = o->find("accessToken");
  return t != o->end() && t->is_string();
}

}  // namespace core::usage
