#include "browser/attention/companion_publish.hpp"

#include <algorithm>

#include "core/companion/listener.hpp"
#include "core/companion/theme_bridge.hpp"
#include "core/redact.hpp"
#include "termview/termview.hpp"
#include "theme/active.hpp"
#include "theme/companion_snapshot.hpp"
#include "util/utf8.hpp"

namespace browser {

namespace {

namespace fr = core::companion::frames;
using core::companion::CardState;

fr::Rgb straight(theme::Color32 c) {
  const auto u = theme::unmultiply(c);
  return {u.r, u.g, u.b};
}

// The last `limit` lines of the text, each trimmed at its end and redacted.
// The whole text is redacted first, so a secret spread over lines (a key
// block) goes as a whole before the lines are cut.
std::vector<std::string> last_lines(std::string_view screen_text, std::size_t limit) {
  const std::string text = util::utf8::lossy(core::redact::scrub(screen_text));
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const std::size_t from = lines.size() > limit ? lines.size() - limit : 0;
  std::vector<std::string> out;
  out.reserve(lines.size() - from);
  for (std::size_t i = from; i < lines.size(); ++i) out.push_back(core::redact::scrub(util::utf8::trim_end(lines[i])));
  return out;
}

CardState card_state(const model::Agent& agent, const AttentionFrame& attention) {
  auto ds = attention.display_states.find(agent.id);
  const CardState base = ds == attention.display_states.end() || ds->second == team_graph::DisplayState::Offline
                             ? CardState::Offline
                             : CardState::Idle;
  auto it = attention.agents.find(agent.id);
  if (it == attention.agents.end()) return base;
  switch (it->second.bucket) {
    case attention::AttentionBucket::NeedsYou: return CardState::NeedsYou;
    case attention::AttentionBucket::Working: return CardState::Working;
    case attention::AttentionBucket::Done: return CardState::Finished;
    case attention::AttentionBucket::Idle: return base;
  }
  return base;
}

std::string card_work(const model::Agent& agent, const AttentionFrame& attention,
                      const std::set<std::string>& private_agents) {
  if (private_agents.count(agent.id)) return kPrivateTaskText;
  auto it = attention.agents.find(agent.id);
  if (it != attention.agents.end() && it->second.pending_prompt)
    return core::redact::scrub(it->second.pending_prompt->text);
  return core::redact::scrub(util::utf8::trim(util::utf8::lossy(agent.task)));
}

}  // namespace

StructuredRowColors StructuredRowColors::current() {
  return {straight(theme::palette().terminal_foreground), straight(theme::terminal_bg())};
}

fr::CompanionGrid structured_pane_grid(std::string_view screen_text, const StructuredRowColors& colors) {
  fr::CompanionGrid grid;
  for (auto& line : last_lines(screen_text, kStructuredCompanionRows)) {
    std::vector<fr::Run> row;
    if (!line.empty()) row.push_back(fr::Run{std::move(line), std::nullopt, false, colors.fg, colors.bg});
    grid.lines.push_back(std::move(row));
  }
  grid.cols = kStructuredCompanionCols;
  grid.rows = kStructuredCompanionRows;
  grid.fill = colors.bg;
  return grid;
}

std::vector<std::string> transcript_history(std::string_view screen_text, std::size_t max_lines) {
  return last_lines(screen_text, max_lines);
}

std::vector<core::companion::CompanionCard> companion_roster(const model::AppState& state,
                                                             const AttentionFrame& attention,
                                                             const std::set<std::string>& private_agents) {
  std::vector<core::companion::CompanionCard> cards;
  for (const auto& ws : state.workspaces) {
    for (const model::Agent& agent : state.agents_of(ws.id)) {
      cards.push_back({agent.id, agent.name, ws.id, ws.name, agent.engine, card_state(agent, attention),
                       card_work(agent, attention, private_agents)});
    }
  }
  return cards;
}

bool publish_companion(const model::AppState& state, const AttentionFrame& attention, PaneMap& panes,
                       const std::set<std::string>& private_agents, std::chrono::steady_clock::time_point now) {
  const auto wanted = core::companion::listener::desired();
  if (!wanted || !wanted->enabled) return false;
  core::companion::publish_roster(companion_roster(state, attention, private_agents));
  core::companion::theme_bridge::publish_if_changed(theme::THEME_REVISION.load(std::memory_order_relaxed),
                                                    theme::companion_snapshot);
  for (const std::string& id : fr::watched(now)) {
    if (private_agents.count(id)) continue;
    auto it = panes.find(id);
    if (it == panes.end()) continue;
    const bool history = fr::history_wanted(id, now);
    const bool frame = fr::should_publish(id, now);
    if (!history && !frame) continue;
    if (auto* term = it->second.terminal()) {
      if (frame) fr::publish(id, termview::companion_grid(term->term(), term->cols(), term->rows()), now);
      if (history) fr::publish_history(id, termview::companion_history(term->term(), term->cols(), kCompanionHistoryLines));
    } else if (auto* structured = it->second.structured()) {
      const std::string text = structured->screen_text();
      if (frame) fr::publish(id, structured_pane_grid(text, StructuredRowColors::current()), now);
      if (history) fr::publish_history(id, transcript_history(text, kCompanionHistoryLines));
    }
  }
  fr::sweep(now);
  return true;
}

}  // namespace browser
