#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "core/team/wx_protocol.hpp"

// Plan usage of the engines' subscriptions as far as the core serves it:
// the account an engine draws on, the cache of what has been read, the
// Claude Code status-line ingestion and the shim's usage replies.
namespace core::usage {

struct UsageAccount {
  std::string account_id;
  std::string label;
  std::string engine;  // the usage key
};

UsageAccount account_of(std::string_view engine, bool alibaba_plan);
bool draws_on_alibaba_plan(std::string_view engine, std::string_view model);

// One member of the UI preference file's top-level object, read afresh.
std::optional<nlohmann::ordered_json> pref(const std::optional<std::filesystem::path>& path, std::string_view key);
// Usage display for the key: on unless the preference is the boolean false.
bool cli_enabled_for(const std::optional<std::filesystem::path>& path, std::string_view usage_key);
// Warning threshold in percent: the preference clamped to 1..100, else 75.
double warn_percent_for(const std::optional<std::filesystem::path>& path, std::string_view usage_key);

std::int64_t now_millis();

struct RateWindow {
  std::uint64_t window_minutes = 0;
  double used_percent = 0;
  std::int64_t resets_at = 0;
  std::string scope;
  bool operator==(const RateWindow&) const = default;
};

struct UsageReading {
  std::string source;
  std::int64_t as_of_ms = 0;
  std::vector<RateWindow> windows;
};

// A reading, or the error text of the last attempt.
using Usage = std::variant<UsageReading, std::string>;

enum class StatuslineOutcome { Stored, Throttled, Unchanged, Stale };
std::string_view outcome_word(StatuslineOutcome o);

class UsageCache {
 public:
  using Clock = std::chrono::steady_clock;

  struct History {
    std::vector<RateWindow> windows;
    std::optional<Clock::time_point> posted_at;
  };
  struct Entry {
    History history;
    Usage usage;
    Clock::time_point fetched_at{};
    Clock::time_point refresh_at{};
    bool in_flight = false;
    bool from_statusline = false;
  };

  std::optional<Entry> entry(const std::string& usage_key) const;
  void clear();

 private:
  friend tl::expected<StatuslineOutcome, std::string> ingest_claude_statusline(
      std::string_view, const std::vector<wx_protocol::StatusLineWindow>&);
  friend wx_protocol::UsageBody cached_usage_body(const UsageCache&, const UsageAccount&,
                                                  const std::optional<std::filesystem::path>&, std::int64_t);
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

UsageCache& GLOBAL_CACHE();

// The account's usage as the cache holds it; never starts a reading.
wx_protocol::UsageBody cached_usage_body(const UsageCache& cache, const UsageAccount& account,
                                         const std::optional<std::filesystem::path>& pref_path, std::int64_t now_ms);

// Checks and stores the windows a Claude Code status line posted; an error
// text for a payload that cannot be right.
tl::expected<StatuslineOutcome, std::string> ingest_claude_statusline(
    std::string_view usage_key, const std::vector<wx_protocol::StatusLineWindow>& windows);

wx_protocol::StatusLineAckBody statusline_ack_body(StatuslineOutcome outcome,
                                                   const std::optional<std::filesystem::path>& pref_path,
                                                   std::string_view usage_key);

// $CLAUDE_CONFIG_DIR when set and not empty, else ~/.claude; none without a
// home folder.
std::optional<std::filesystem::path> claude_config_dir();
// ".credentials.json" there holds an OAuth access token at
// /claudeAiOauth/accessToken.
bool claude_subscription_is_readable();

}  // namespace core::usage
