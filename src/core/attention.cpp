#include "attention.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "core/team/ask.hpp"
#include "panes/pane.hpp"
#include "util/utf8.hpp"

namespace attention {

std::string_view label(AttentionBucket b) {
  switch (b) {
    case AttentionBucket::NeedsYou: return "Needs you";
    case AttentionBucket::Working: return "Working";
    case AttentionBucket::Done: return "Done";
    case AttentionBucket::Idle: return "Idle";
  }
  return "Idle";
}

std::optional<std::string> flatten_untrusted(std::string_view text, std::size_t max_chars) {
  const std::string in = util::utf8::lossy(text);
  std::string out;
  std::size_t count = 0;
  bool pending_blank = false;
  // Writes one character; false once the limit stops the walk.
  auto put = [&](char32_t c) {
    if (count >= max_chars) {
      out += "\u2026";
      return false;
    }
    util::utf8::append(out, c);
    ++count;
    return true;
  };
  for (std::size_t i = 0; i < in.size();) {
    const char32_t c = util::utf8::next(in, i);
    if (util::utf8::is_space(c)) {
      pending_blank = count > 0;
      continue;
    }
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    if (pending_blank) {
      pending_blank = false;
      if (!put(U' ')) break;
    }
    if (!put(c)) break;
  }
  std::string trimmed(util::utf8::trim(out));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

namespace {

struct Prompts {
  std::mutex mu;
  std::map<std::string, PromptRecord> by_agent;
};

Prompts& prompts() {
  static Prompts p;
  return p;
}

}  // namespace

std::optional<std::string> record_prompt(const std::string& agent_id, std::string_view text, bool sticky) {
  auto flat = flatten_untrusted(text, 160);
  auto& p = prompts();
  std::lock_guard lock(p.mu);
  if (!flat) {
    p.by_agent.erase(agent_id);
    return std::nullopt;
  }
  auto it = p.by_agent.find(agent_id);
  if (it != p.by_agent.end() && it->second.sticky && !sticky) return flat;
  p.by_agent[agent_id] = PromptRecord{*flat, std::chrono::steady_clock::now(), sticky};
  return flat;
}

std::optional<PromptRecord> recorded_prompt(const std::string& agent_id) {
  auto& p = prompts();
  std::lock_guard lock(p.mu);
  auto it = p.by_agent.find(agent_id);
  if (it == p.by_agent.end()) return std::nullopt;
  return it->second;
}

void clear_hook_prompt(const std::string& agent_id) {
  auto& p = prompts();
  std::lock_guard lock(p.mu);
  p.by_agent.erase(agent_id);
}

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::int64_t whole_seconds(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Time from `from` to `to`, zero when `to` is earlier.
Duration since(Instant from, Instant to) { return to > from ? to - from : Duration::zero(); }

}  // namespace

bool heuristic_engine_allowed(std::string_view engine) {
  const std::string key = ascii_lower(trim_ascii(engine));
  return key == "codex" || key == "grok" || key == "antigravity";
}

std::optional<std::string> heuristic_prompt(std::string_view screen_text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= screen_text.size()) {
    std::size_t end = screen_text.find('\n', start);
    if (end == std::string_view::npos) end = screen_text.size();
    std::string_view line = screen_text.substr(start, end - start);
    while (!line.empty() && ascii_space(line.back())) line.remove_suffix(1);
    if (!trim_ascii(line).empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return std::nullopt;
  if (lines.size() > 14) lines.erase(lines.begin(), lines.end() - 14);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  joined = ascii_lower(joined);
  static constexpr std::array<std::string_view, 9> kWords = {"permission", "allow",   "trust",   "approve", "approval",
                                                             "sandbox",    "proceed", "confirm", "authoriz"};
  if (std::none_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return joined.find(w) != std::string::npos; }))
    return std::nullopt;
  static constexpr std::array<std::string_view, 4> kMarkers = {"(y/n)", "[y/n]", "press enter to confirm",
                                                               "press enter to continue"};
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string low = ascii_lower(trim_ascii(*it));
    if (low.empty()) continue;
    const bool marked = low.back() == '?' || std::any_of(kMarkers.begin(), kMarkers.end(), [&](std::string_view m) {
                          return low.find(m) != std::string::npos;
                        });
    if (marked) return flatten_untrusted(*it, 160);
  }
  return std::nullopt;
}

std::optional<PendingPrompt> PromptScanCache::pending(const std::string& agent_id, std::string_view engine,
                                                      std::optional<Duration> quiet, std::optional<Duration> input_age,
                                                      std::optional<agent_pty::Activity> activity, Instant now,
                                                      const pane::AgentPane* pane) {
  if (auto question = core::ask::card_question(agent_id))
    if (auto flat = flatten_untrusted(*question, 160)) return PendingPrompt{*flat, PROMPT_QUESTION};

  // Input just before the last output: the output is the echo of the
  // user's typing, so it says nothing about the prompt being answered.
  std::optional<Duration> effective_quiet = quiet;
  if (quiet && input_age && *input_age >= *quiet && *input_age - *quiet <= std::chrono::seconds(1))
    effective_quiet.reset();

  {
    auto& p = prompts();
    std::lock_guard lock(p.mu);
    if (auto it = p.by_agent.find(agent_id); it != p.by_agent.end()) {
      const Duration age = since(it->second.at, now);
      if (whole_seconds(age) >= 1800) {
        p.by_agent.erase(it);
      } else if (it->second.sticky || !effective_quiet ||
                 age <= *effective_quiet + std::chrono::milliseconds(2500)) {
        return PendingPrompt{it->second.text, PROMPT_HOOK};
      }
    }
  }

  if (!activity || !heuristic_engine_allowed(engine) ||
      (*activity != agent_pty::Activity::Waiting && *activity != agent_pty::Activity::Finished) || !quiet) {
    entries.erase(agent_id);
    return std::nullopt;
  }
  const bool in_range = *quiet >= std::chrono::milliseconds(1200) && whole_seconds(*quiet) < 600;
  auto it = entries.find(agent_id);
  const bool scan = in_range && (it == entries.end() || whole_seconds(since(it->second.scanned_at, now)) >= 2);
  if (scan) {
    auto result = heuristic_prompt(pane ? pane->screen_text() : std::string());
    ScanEntry next{result, now, now};
    if (it != entries.end() && it->second.result == result) next.since = it->second.since;
    it = entries.insert_or_assign(agent_id, std::move(next)).first;
  }
  if (it != entries.end() && it->second.result && whole_seconds(since(it->second.since, now)) < 600)
    return PendingPrompt{*it->second.result, PROMPT_SCREEN};
  return std::nullopt;
}

void PromptScanCache::retain_agents(const std::set<std::string>& live) {
  std::erase_if(entries, [&](const auto& kv) { return !live.contains(kv.first); });
}

void AttentionLedger::observe(const std::string& agent_id, team_graph::DisplayState state, bool needs_input,
                              Instant now) {
  AgentRecord& r = records[agent_id];
  // Every observation leaves a kind: none means this is the first one.
  if (r.kind) {
    const bool ended = state == team_graph::DisplayState::Complete || state == team_graph::DisplayState::Failed;
    if ((ended && *r.kind != state) || (needs_input && !r.needs_input)) r.moment = now;
  }
  r.kind = state;
  r.needs_input = needs_input;
}

bool AttentionLedger::unseen(const std::string& agent_id) const {
  auto it = records.find(agent_id);
  if (it == records.end() || !it->second.moment) return false;
  return !it->second.acked || *it->second.acked < *it->second.moment;
}

void AttentionLedger::ack(const std::string& agent_id, Instant now) { records[agent_id].acked = now; }

void AttentionLedger::retain_agents(const std::set<std::string>& live) {
  std::erase_if(records, [&](const auto& kv) { return !live.contains(kv.first); });
}

}  // namespace attention
