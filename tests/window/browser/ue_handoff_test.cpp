// The remembered Unreal hand-off target of each workspace, kept in step with
// the frame's state.
#include <gtest/gtest.h>

#include "browser/panes/pane_pump.hpp"
#include "browser/ue_handoff.hpp"

namespace {

model::Agent agent(const std::string& id, const std::string& ws, const std::string& engine, const std::string& status,
                   bool lead = false) {
  model::Agent a;
  a.id = id;
  a.workspace_id = ws;
  a.name = "Name " + id;
  a.engine = engine;
  a.status = status;
  a.is_lead = lead;
  return a;
}

model::Workspace workspace(const std::string& id, bool ue5) {
  model::Workspace w;
  w.id = id;
  w.name = id;
  w.ue5 = ue5;
  return w;
}

TEST(UeHandoff, ChoicesLeaveOutTheLeadAndHidePrivateNames) {
  const std::vector<model::Agent> agents = {agent("lead", "w1", "codex", "running", true),
                                            agent("a1", "w1", "opencode", "running"),
                                            agent("a2", "w1", "codex", "idle"), agent("b1", "w2", "codex", "running")};
  const auto choices = browser::ue_handoff_targets(agents, workspace("w1", true), {"a2"});
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0], (webpane::inspect::AgentChoice{"a1", "Name a1", false, true}));
  EXPECT_EQ(choices[1], (webpane::inspect::AgentChoice{"a2", "Private agent", true, false}));
  // Outside an Unreal workspace nobody is capable.
  EXPECT_FALSE(browser::ue_handoff_targets(agents, workspace("w1", false), {})[1].capable);
}

TEST(UeHandoff, MemoryChoosesOnceAndForgetsTargetsThatLeft) {
  browser::UeHandoffTargetMemory m;
  m.reconcile({});
  EXPECT_EQ(m.notice, std::string(browser::kNoRelayTargetsNotice));
  EXPECT_FALSE(m.target);
  m.reconcile({{"a1", "A", false, true}, {"a2", "B", true, false}, {"a3", "C", true, true}});
  EXPECT_EQ(m.target, "a3");  // capable and running first
  EXPECT_FALSE(m.notice);
  m.target = "a1";            // the user's choice stays
  m.reconcile({{"a1", "A", false, true}, {"a3", "C", true, true}});
  EXPECT_EQ(m.target, "a1");
  m.reconcile({{"a3", "C", true, true}});
  EXPECT_FALSE(m.target) << "no second automatic choice";
}

TEST(UeHandoff, TheFrameKeepsEntriesOfLiveWorkspacesOnly) {
  std::map<std::string, browser::UeHandoffTargetMemory> targets;
  targets["plain"].target = "x";  // no Unreal flag: left as it is
  targets["gone"].target = "y";
  model::AppState state;
  state.workspaces = {workspace("plain", false), workspace("ue", true)};
  state.agents = {agent("a1", "ue", "codex", "running")};
  browser::reconcile_ue_handoff_targets(targets, state, {});
  EXPECT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets.at("plain").target, "x");
  EXPECT_EQ(targets.at("ue").target, "a1");
  EXPECT_FALSE(targets.count("gone"));
}

}  // namespace
