// What the main window hands a paired phone: the roster with its states and
// work texts, the theme, and the frames and history of watched panes (real
// simulated terminal panes and structured panes holding text), with secrets
// redacted and private agents kept to their roster card.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "browser/attention/companion_publish.hpp"
#include "core/companion.hpp"
#include "core/companion/frames.hpp"
#include "core/companion/listener.hpp"
#include "core/companion/theme_bridge.hpp"
#include "panes/pane.hpp"
#include "panes/pane_sim.hpp"
#include "panes/structured.hpp"
#include "theme/active.hpp"
#include "theme/companion_snapshot.hpp"

namespace {

namespace fr = core::companion::frames;
using namespace std::chrono_literals;
using attention::AttentionBucket;
using core::companion::CardState;
using team_graph::DisplayState;

const std::string kKey = "sk-ant-" + std::string(50, 'k');
constexpr const char* kRedacted = "[redacted:anthropic-key]";

model::AppState state_of(const std::string& json) {
  auto s = model::read_app_state(json);
  EXPECT_TRUE(s) << json;
  return s ? *s : model::AppState{};
}

// "line 1" .. "line n", one per line.
std::string numbered(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

pane::AgentPane structured_pane(const std::string& id, std::string text) {
  auto ends = agent_pty::make_inject_channel();
  structured::StructuredPane p(id, agent_pty::AgentInjectHandle(agent_pty::TerminalEndpoint{ends.sender},
                                                                std::chrono::steady_clock::now()));
  p.set_screen_text(std::move(text));
  return pane::AgentPane(std::move(p));
}

pane::AgentPane terminal_pane(std::string_view text) {
  ::setenv("WENDRIX_SHOTDUMP", "companion", 1);  // simulated panes exist only for pictures
  auto sim = pane_sim::SimulatedPane::make(agent_pty::Activity::Working, 0s, text);
  ::unsetenv("WENDRIX_SHOTDUMP");
  EXPECT_TRUE(sim);
  return pane::AgentPane(std::make_unique<pane_sim::SimulatedPane>(std::move(*sim)));
}

std::vector<std::string> row_texts(const fr::PaneFrame& f) {
  std::vector<std::string> out;
  for (const auto& l : f.lines) {
    std::string t;
    for (const auto& r : l.runs) t += r.text;
    out.push_back(t);
  }
  return out;
}

void watch(const std::string& id, fr::Instant now) {
  fr::note_watcher(id, now);
  fr::request_history(id, now);
}

class CompanionPublish : public ::testing::Test {
 protected:
  void SetUp() override { core::companion::listener::publish({8756, true}); }
  void TearDown() override { core::companion::listener::publish({8756, false}); }
  browser::PaneMap panes;
  std::set<std::string> private_agents;
  browser::AttentionFrame attention;
};

TEST_F(CompanionPublish, StructuredPanesSendTheirLast30RowsAndRedactedLines) {
  const auto state = state_of(R"({"workspaces":[{"id":"w1","name":"One"}],
    "agents":[{"id":"long","workspace_id":"w1","name":"L"},{"id":"short","workspace_id":"w1","name":"S"},
              {"id":"secret","workspace_id":"w1","name":"K"}]})");
  panes.emplace("long", structured_pane("long", numbered(45)));
  panes.emplace("short", structured_pane("short", numbered(10)));
  panes.emplace("secret", structured_pane("secret", "plain  \t\n\nkey " + kKey + "   \ndone"));
  const auto now = std::chrono::steady_clock::now();
  for (const char* id : {"long", "short", "secret"}) watch(id, now);
  ASSERT_TRUE(browser::publish_companion(state, attention, panes, private_agents, now));

  const auto colors = browser::StructuredRowColors::current();
  auto big = fr::latest("long");
  ASSERT_TRUE(big);
  auto rows = row_texts(*big);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.front(), "line 16");
  EXPECT_EQ(rows.back(), "line 45");
  EXPECT_EQ(big->cols, 100);
  EXPECT_EQ(big->rows, 30);
  EXPECT_FALSE(big->cursor);
  EXPECT_EQ(big->fill, colors.bg);
  ASSERT_EQ(big->lines[0].runs.size(), 1u);
  EXPECT_EQ(big->lines[0].runs[0], (fr::Run{"line 16", std::nullopt, false, colors.fg, colors.bg}));
  EXPECT_EQ(fr::stored_history("long")->size(), 45u);

  EXPECT_EQ(row_texts(*fr::latest("short")).size(), 10u);
  EXPECT_EQ(fr::stored_history("short")->front(), "line 1");

  // Trailing blanks go, an empty line is an empty row, the key is redacted
  // in the row and in the history line alike.
  const std::vector<std::string> want = {"plain", "", std::string("key ") + kRedacted, "done"};
  auto secret = fr::latest("secret");
  EXPECT_EQ(row_texts(*secret), want);
  EXPECT_TRUE(secret->lines[1].runs.empty());
  EXPECT_EQ(*fr::stored_history("secret"), want);
}

TEST_F(CompanionPublish, AKeyBlockOverSeveralLinesLeavesAsAWhole) {
  const std::string block = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nabc\n-----END PRIVATE KEY-----\ntail";
  for (const auto& line : browser::transcript_history(block, 400)) EXPECT_EQ(line.find("MIIE"), std::string::npos);
  const auto grid = browser::structured_pane_grid(block, browser::StructuredRowColors::current());
  for (const auto& row : grid.lines)
    for (const auto& run : row) EXPECT_EQ(run.text.find("MIIE"), std::string::npos) << run.text;
}

TEST_F(CompanionPublish, APrivateWatchedAgentKeepsOnlyItsRosterCard) {
  const auto state = state_of(R"({"workspaces":[{"id":"w1","name":"One"}],
    "agents":[{"id":"p-term","workspace_id":"w1","name":"Hidden","engine":"codex","task":"secret plan"},
              {"id":"p-struct","workspace_id":"w1","name":"Hidden too","engine":"claude-code","task":"more"},
              {"id":"open","workspace_id":"w1","name":"Seen","engine":"codex","task":"shown"}]})");
  panes.emplace("p-term", terminal_pane("hidden screen\n"));
  panes.emplace("p-struct", structured_pane("p-struct", "hidden transcript\n"));
  panes.emplace("open", terminal_pane("visible screen\n"));
  private_agents = {"p-term", "p-struct"};
  attention.display_states = {{"p-term", DisplayState::NeedsResponse}};
  attention.agents["p-term"] = {attention::PendingPrompt{"Allow rm -rf?", 1}, false, AttentionBucket::NeedsYou};
  const auto now = std::chrono::steady_clock::now();
  for (const char* id : {"p-term", "p-struct", "open"}) watch(id, now);
  ASSERT_TRUE(browser::publish_companion(state, attention, panes, private_agents, now));

  for (const char* id : {"p-term", "p-struct"}) {
    EXPECT_FALSE(fr::latest(id)) << id;
    EXPECT_FALSE(fr::stored_history(id)) << id;
  }
  auto open = fr::latest("open");
  ASSERT_TRUE(open);
  EXPECT_EQ(row_texts(*open).front(), "visible screen");
  EXPECT_EQ(fr::stored_history("open")->front(), "visible screen");

  const auto roster = core::companion::roster_snapshot();
  ASSERT_EQ(roster.size(), 3u);
  EXPECT_EQ(roster[0].agent_id, "p-term");
  EXPECT_EQ(roster[0].state, CardState::NeedsYou);
  EXPECT_EQ(roster[0].work, "Private task");
  EXPECT_EQ(roster[1].work, "Private task");
  EXPECT_EQ(roster[2].work, "shown");
}

TEST_F(CompanionPublish, RosterCardsFollowTheVerdictsAndLeaveRedacted) {
  const auto state = state_of(R"({"workspaces":[{"id":"w1","name":"One"},{"id":"w2","name":"Two"}],
    "agents":[
      {"id":"a1","workspace_id":"w2","name":"Ask","engine":"codex","task":"  fix it  "},
      {"id":"a2","workspace_id":"w1","name":"Work","engine":"opencode","task":"  build  \n"},
      {"id":"a3","workspace_id":"w1","name":"Done","task":"key )" + kKey + R"("},
      {"id":"a4","workspace_id":"w1","name":"Idle"},
      {"id":"a5","workspace_id":"w1","name":"Never"},
      {"id":"a9","workspace_id":"gone","name":"Lost","task":"x"}]})");
  attention.display_states = {{"a1", DisplayState::Idle},     {"a2", DisplayState::Working},
                              {"a3", DisplayState::Complete}, {"a4", DisplayState::Idle},
                              {"a5", DisplayState::Offline},  {"a9", DisplayState::Working}};
  attention.agents["a1"] = {attention::PendingPrompt{"Run " + kKey + "?", 0}, false, AttentionBucket::NeedsYou};
  attention.agents["a2"] = {std::nullopt, false, AttentionBucket::Working};
  attention.agents["a3"] = {std::nullopt, true, AttentionBucket::Done};
  attention.agents["a4"] = {std::nullopt, false, AttentionBucket::Idle};
  attention.agents["a5"] = {std::nullopt, false, AttentionBucket::Idle};
  const auto cards = browser::companion_roster(state, attention, private_agents);
  struct Want {
    const char* id;
    const char* workspace;
    CardState state;
    std::string work;
  } want[] = {
      {"a2", "One", CardState::Working, "build"},
      {"a3", "One", CardState::Finished, std::string("key ") + kRedacted},
      {"a4", "One", CardState::Idle, ""},
      {"a5", "One", CardState::Offline, ""},
      {"a1", "Two", CardState::NeedsYou, std::string("Run ") + kRedacted + "?"},
  };
  ASSERT_EQ(cards.size(), std::size(want));  // the agent of a missing workspace has no card
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i].agent_id, want[i].id);
    EXPECT_EQ(cards[i].workspace_name, want[i].workspace);
    EXPECT_EQ(cards[i].state, want[i].state) << want[i].id;
    EXPECT_EQ(cards[i].work, want[i].work) << want[i].id;
  }
  EXPECT_EQ(cards[4].engine, "codex");
  // Without a verdict the display state alone decides: idle or offline.
  attention.agents.clear();
  EXPECT_EQ(browser::companion_roster(state, attention, private_agents)[0].state, CardState::Idle);
  EXPECT_EQ(browser::companion_roster(state, attention, private_agents)[3].state, CardState::Offline);
}

TEST_F(CompanionPublish, WithTheListenerOffNothingIsPublishedOrSwept) {
  const auto state = state_of(R"({"workspaces":[{"id":"w1","name":"One"}],
    "agents":[{"id":"off-a","workspace_id":"w1","name":"A"}]})");
  panes.emplace("off-a", structured_pane("off-a", "hello\n"));
  const auto now = std::chrono::steady_clock::now();
  // What a phone left before the companion was switched off: a roster and
  // the frame of a pane nobody watches any more.
  const std::vector<core::companion::CompanionCard> before = {{"x", "X", "w", "W", "e", CardState::Idle, ""}};
  core::companion::publish_roster(before);
  fr::publish("off-stale", browser::structured_pane_grid("old", {}), now - 1h);
  watch("off-a", now);
  theme::set_active(theme::ThemeDefinition());  // a theme change to publish
  const auto theme_before = core::companion::theme_bridge::snapshot();

  core::companion::listener::publish({8756, false});
  EXPECT_FALSE(browser::publish_companion(state, attention, panes, private_agents, now));
  EXPECT_EQ(core::companion::roster_snapshot(), before);
  EXPECT_FALSE(fr::latest("off-a"));
  EXPECT_FALSE(fr::stored_history("off-a"));
  EXPECT_TRUE(fr::latest("off-stale"));  // no sweep
  EXPECT_EQ(core::companion::theme_bridge::snapshot(), theme_before);

  // Switched on, the same frame publishes all of it and sweeps.
  core::companion::listener::publish({8756, true});
  EXPECT_TRUE(browser::publish_companion(state, attention, panes, private_agents, now));
  EXPECT_EQ(core::companion::roster_snapshot().size(), 1u);
  EXPECT_TRUE(fr::latest("off-a"));
  EXPECT_FALSE(fr::latest("off-stale"));
  ASSERT_TRUE(core::companion::theme_bridge::snapshot());
  EXPECT_EQ(core::companion::theme_bridge::snapshot()->revision, theme::THEME_REVISION.load());
}

TEST_F(CompanionPublish, FramesAreThrottledAndHistoryOnlyOnRequest) {
  const auto state = state_of(R"({"workspaces":[{"id":"w1","name":"One"}],
    "agents":[{"id":"t-a","workspace_id":"w1","name":"A"},{"id":"t-none","workspace_id":"w1","name":"N"}]})");
  panes.emplace("t-a", terminal_pane("first\n"));
  const auto now = std::chrono::steady_clock::now();
  fr::note_watcher("t-a", now);
  fr::note_watcher("t-none", now);  // no pane: nothing, and no failure
  ASSERT_TRUE(browser::publish_companion(state, attention, panes, private_agents, now));
  auto first = fr::latest("t-a");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->cols, panes.at("t-a").terminal()->cols());
  EXPECT_FALSE(fr::stored_history("t-a"));
  EXPECT_FALSE(fr::latest("t-none"));
  browser::publish_companion(state, attention, panes, private_agents, now + 49ms);
  EXPECT_EQ(fr::latest("t-a")->seq, 1u);
  browser::publish_companion(state, attention, panes, private_agents, now + 50ms);
  EXPECT_EQ(fr::latest("t-a")->seq, 2u);
}

}  // namespace
