#include "core/companion/events.hpp"

#include <mutex>
#include <set>

#include "core/team/feed.hpp"
#include "core/redact.hpp"
#include "core/state/store.hpp"
#include "util/json_member.hpp"
#include "util/utf8.hpp"

namespace core::companion::events {

namespace {

struct Ring {
  std::mutex mu;
  replay::ReplayRing<CompanionEvent> ring{RING_LIMIT};
};

// Lives until the process ends, so late recorders never meet a destroyed ring.
Ring& ring() {
  static auto* r = new Ring;
  return *r;
}

using util::json_member::text_of;

}  // namespace

std::string_view kind_word(EventKind kind) {
  switch (kind) {
    case EventKind::Finished: return "finished";
    case EventKind::NeedsYou: return "needs-you";
    case EventKind::Blocked: return "blocked";
    case EventKind::TaskDone: return "task-done";
    case EventKind::Question: return "question";
  }
  return "finished";
}

CompanionEvent::CompanionEvent(std::string agent_id_in, std::string agent_name, std::string workspace_id_in,
                               EventKind kind_in)
    : agent_id(std::move(agent_id_in)),
      agent(std::move(agent_name)),
      workspace_id(std::move(workspace_id_in)),
      kind(kind_in),
      at(feed::unix_seconds_now()) {}

CompanionEvent CompanionEvent::with_detail(std::string_view text) const {
  CompanionEvent out = *this;
  const std::string scrubbed = util::utf8::lossy(redact::scrub(text));
  const std::string_view trimmed = util::utf8::trim(scrubbed);
  std::size_t i = 0;
  for (std::size_t n = 0; n < DETAIL_CHARS && i < trimmed.size(); ++n) util::utf8::next(trimmed, i);
  out.detail = std::string(trimmed.substr(0, i));
  return out;
}

std::vector<CompanionEvent> roster_edges(const std::vector<CompanionCard>& previous,
                                         const std::vector<CompanionCard>& next) {
  std::set<std::string_view> waiting;
  for (const auto& c : previous)
    if (c.state == CardState::NeedsYou) waiting.insert(c.agent_id);
  std::vector<CompanionEvent> out;
  for (const auto& c : next) {
    if (c.state != CardState::NeedsYou || waiting.count(c.agent_id)) continue;
    out.push_back(CompanionEvent(c.agent_id, c.name, c.workspace_id, EventKind::NeedsYou).with_detail(c.work));
  }
  return out;
}

std::uint64_t record(const CompanionEvent& event) {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  return r.ring.record(event);
}

std::vector<replay::Replayed<CompanionEvent>> missed_since(std::uint64_t since,
                                                           const std::optional<std::string>& epoch) {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  return r.ring.missed_since(since, epoch);
}

std::size_t retained() {
  auto& r = ring();
  std::lock_guard lock(r.mu);
  return r.ring.size();
}

std::optional<AgentSummary> agent_summary(const store::Store& store, const std::string& agent_id) {
  return store.with_read([&](const store::RawState& s) -> std::optional<AgentSummary> {
    auto it = s.agents.find(agent_id);
    if (it == s.agents.end() || !it->is_object()) return std::nullopt;
    return AgentSummary{text_of(*it, "name"), text_of(*it, "workspace_id"), text_of(*it, "task")};
  });
}

void note_agent_edge(const store::Store& store, const std::string& agent_id, EventKind kind, std::string_view detail) {
  // The store's lock is released before the ring's is taken.
  auto summary = agent_summary(store, agent_id);
  if (!summary) return;
  record(CompanionEvent(agent_id, summary->name, summary->workspace_id, kind).with_detail(detail));
}

void note_completions(const store::Store& store, const std::vector<Completion>& completions) {
  for (const auto& c : completions) {
    auto summary = agent_summary(store, c.agent_id);
    if (!summary) continue;
    CompanionEvent event(c.agent_id, summary->name, summary->workspace_id, EventKind::Finished);
    event.grade = c.grade;
    record(event.with_detail(summary->task));
  }
}

}  // namespace core::companion::events
