#include "attention.hpp"

#include <map>
#include <mutex>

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

}  // namespace attention
