// The main row: its geometry and texts, the workspace area's blocks, the
// detached guide window's effects and preference writes, and the row driven
// frame by frame against a real core and without one.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "browser/browser.hpp"
#include "browser/agents_view.hpp"
#include "browser/main_row.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "support/main_window.hpp"
#include "theme/active.hpp"

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using namespace browser;

namespace {

using test_support::utc_epoch;

// A state from a short JSON form: workspaces with id, name and category,
// agents with id and workspace.
model::AppState state_of(const char* json) {
  const auto doc = ordered_json::parse(json);
  model::AppState s;
  for (const auto& w : doc.value("workspaces", ordered_json::array())) {
    model::Workspace ws;
    ws.id = w.value("id", "");
    ws.name = w.value("name", "");
    ws.category = w.value("category", "");
    s.workspaces.push_back(ws);
  }
  for (const auto& a : doc.value("agents", ordered_json::array())) {
    model::Agent ag;
    ag.id = a.value("id", "");
    ag.workspace_id = a.value("workspace_id", "");
    s.agents.push_back(ag);
  }
  return s;
}

}  // namespace

TEST(MainRowGeometry, ColumnsFollowTheWindowWidth) {
  struct Case {
    float w;
    bool open;
    float sidebar, workspace, spacing;
  };
  const Case cases[] = {{700, true, 190, 498, 12},
                        {1200, true, 248, 940, 12},
                        {1200, false, 0, 1200, 8},
                        {300, true, 190, 260, 12},
                        {1000, true, 240, 748, 12}};
  for (const auto& c : cases) {
    const RowGeometry g = row_geometry(c.w, c.open);
    EXPECT_FLOAT_EQ(g.sidebar, c.sidebar) << c.w;
    EXPECT_FLOAT_EQ(g.workspace, c.workspace) << c.w;
    EXPECT_FLOAT_EQ(g.spacing, c.spacing) << c.w;
  }
  // The workspace frame keeps an inner width of at least 220.
  EXPECT_FLOAT_EQ(workspace_frame_inner(498, 600).w, 472);
  EXPECT_FLOAT_EQ(workspace_frame_inner(row_geometry(300, true).workspace, 600).w, 234);
  EXPECT_FLOAT_EQ(workspace_frame_inner(200, 600).w, 220);
  EXPECT_FLOAT_EQ(workspace_frame_inner(200, 100).h, 120);
  // Without title bar and docked guide the column starts 13 above the
  // content top.
  EXPECT_TRUE(workspace_column_raised(false, false));
  EXPECT_FALSE(workspace_column_raised(true, false));
  EXPECT_FALSE(workspace_column_raised(false, true));
  EXPECT_FLOAT_EQ(workspace_column_shift(12, 12), -13);
  EXPECT_FLOAT_EQ(workspace_column_shift(12.0f, 12.01f), -13.0f);
}

TEST(MainRowTexts, SidebarPiecesAndStatus) {
  EXPECT_EQ(workspace_counts_label(2, 5), "2 workspaces  ·  5 agents");
  EXPECT_EQ(core_status_text(false), "Native core online");
  EXPECT_EQ(core_status_text(true), "Native core unavailable");
  EXPECT_FLOAT_EQ(kToolbarWidth, 220);
  EXPECT_FLOAT_EQ(toolbar_leading_gap(180), 0);
  EXPECT_FLOAT_EQ(wordmark_width(180), 180);
  EXPECT_FLOAT_EQ(toolbar_leading_gap(400), 90);
  EXPECT_FLOAT_EQ(wordmark_width(400), 206);
  EXPECT_FLOAT_EQ(wordmark_width(0), 1);
  EXPECT_FLOAT_EQ(toolbar_leading_gap(221), 0.5f);
}

TEST(MainRowTexts, UpdaterSwitch) {
  EXPECT_TRUE(updater_disabled_by(" 0 "));
  EXPECT_TRUE(updater_disabled_by("0"));
  EXPECT_FALSE(updater_disabled_by("00"));
  EXPECT_FALSE(updater_disabled_by(""));
  EXPECT_FALSE(updater_disabled_by("1"));
  EXPECT_FALSE(updater_disabled_by(std::nullopt));
  using P = updater::Phase;
  for (P p : {P::Idle, P::Checking, P::UpToDate}) EXPECT_FALSE(footer_shows(p));
  for (P p : {P::Available, P::Downloading, P::Ready, P::Restarting, P::Failed}) EXPECT_TRUE(footer_shows(p));
}

TEST(MainRowTexts, VersionStamp) {
  BuildStamp b{"0.2.0", "BETA", utc_epoch(2026, 9, 16, 3, 36), "105af9b+dirty"};
  EXPECT_EQ(version_stamp_label_compact(b), "v0.2.0 BETA · built 03:36 UTC · 105af9b+dirty");
  EXPECT_EQ(version_stamp_hover(b, 10 * 3600),
            "v0.2.0 BETA · built 2026-09-16 03:36 UTC · 105af9b+dirty — compiled into the binary at build time. The "
            "watcher log is LOCAL time (UTC+10).");
  b.epoch = utc_epoch(2026, 1, 2, 9, 5);
  EXPECT_EQ(version_stamp_label_compact(b), "v0.2.0 BETA · built 09:05 UTC · 105af9b+dirty");
  EXPECT_EQ(utc_offset_label(0), "UTC+0");
  EXPECT_EQ(utc_offset_label(-(3 * 3600 + 1800)), "UTC-3:30");
  EXPECT_EQ(utc_offset_label(5 * 3600 + 2700), "UTC+5:45");
  // This build's own values.
  EXPECT_EQ(version_stamp_label_compact().rfind("v", 0), 0u);
  EXPECT_NE(version_stamp_hover().find(" — compiled into the binary at build time."), std::string::npos);
}

TEST(WorkspaceArea, BlocksInTheirOrder) {
  using B = AreaBlock;
  const auto empty = state_of("{}");
  const auto one = state_of(R"({"workspaces":[{"id":"w1","name":"One"}]})");
  const auto staffed =
      state_of(R"({"workspaces":[{"id":"w1","name":"One"}],"agents":[{"id":"a1","workspace_id":"w1"}]})");
  const std::optional<std::string> w1("w1"), none, err("GET http://x/api/state: refused");
  struct Case {
    const char* name;
    bool docked;
    const model::AppState* state;
    std::optional<std::string> selected, error;
    bool compose;
    std::vector<B> blocks;
  };
  const Case cases[] = {
      {"docked guide", true, &staffed, w1, err, false, {B::GuideSurface}},
      {"no workspace", false, &empty, none, none, false, {B::EmptyTopbar, B::FirstWorkspace}},
      {"no core", false, &empty, none, err, false, {B::EmptyTopbar, B::ConnectionIssue, B::FirstWorkspace}},
      {"selection gone", false, &one, std::string("w9"), none, false, {B::EmptyTopbar, B::FirstWorkspace}},
      {"no agents", false, &one, w1, none, false, {B::Titlebar, B::GoalStrip, B::NoAgents}},
      {"agents", false, &staffed, w1, none, false, {B::Titlebar, B::GoalStrip, B::AgentsView}},
      {"failed poll", false, &staffed, w1, err, false, {B::Titlebar, B::ConnectionIssue, B::GoalStrip, B::AgentsView}},
      {"compose draft", false, &staffed, w1, none, true, {B::Titlebar, B::ComposeCard}},
  };
  for (const auto& c : cases) {
    const AreaPlan plan = plan_workspace_area(c.docked, *c.state, c.selected, c.error, c.compose);
    EXPECT_EQ(plan.blocks, c.blocks) << c.name;
  }
  const auto plan = plan_workspace_area(false, staffed, w1, err, false);
  ASSERT_TRUE(plan.workspace);
  EXPECT_EQ(plan.connection_issue, "Connection issue: GET http://x/api/state: refused");
  ASSERT_TRUE(plan.workspace);
  ASSERT_TRUE(plan.workspace);
  EXPECT_EQ(plan.workspace->id, "w1");
}

TEST(WorkspaceArea, GridOrderKeepsStoredAgentsAppendsNewDropsGone) {
  const auto s = state_of(R"({"agents":[{"id":"a1","workspace_id":"w1"},{"id":"a2","workspace_id":"w2"},
                                        {"id":"a3","workspace_id":"w1"},{"id":"a4","workspace_id":"w1"}]})");
  std::vector<std::string> order = {"a4", "gone", "a1", "a4"};
  auto agents = effective_workspace_grid_agents(order, s, "w1");
  std::vector<std::string> ids;
  for (const auto* a : agents) ids.push_back(a->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a4", "a1", "a3"}));
  EXPECT_EQ(order, ids);
  EXPECT_EQ(agents_grid_shape(5, 4).columns, 4u);
  EXPECT_EQ(agents_grid_shape(5, 4).rows, 2u);
  EXPECT_EQ(agents_grid_shape(2, 0).columns, 1u);
  EXPECT_EQ(agents_grid_shape(0, 4).rows, 0u);
}

TEST(Navigator, CategoriesInFirstSeenOrder) {
  const auto s = state_of(R"({"workspaces":[{"id":"w1","category":" Backend "},{"id":"w2","category":""},
                                            {"id":"w3","category":"Backend"},{"id":"w4","category":"  "}]})");
  const std::vector<WorkspaceCategoryGroup> want = {{"Backend", {"w1", "w3"}}, {"General", {"w2", "w4"}}};
  EXPECT_EQ(workspace_category_groups(s.workspaces), want);
}

TEST(ChromeScenes, SizesAndViews) {
  EXPECT_FLOAT_EQ(chrome_scene("toolbar-grid")->size.w, 1600);
  EXPECT_FLOAT_EQ(chrome_scene("workspace-sidebar")->size.h, 1000);
  EXPECT_FLOAT_EQ(chrome_scene("toolbar-grid-min")->size.w, 1000);
  EXPECT_FLOAT_EQ(chrome_scene("workspace-sidebar-min")->size.h, 680);
  EXPECT_STREQ(chrome_scene("toolbar-graph")->view, "graph");
  EXPECT_TRUE(chrome_scene("toolbar-focus")->focus_first_agent);
  EXPECT_TRUE(chrome_scene("workspace-sidebar-min")->expand_tree);
  EXPECT_FALSE(chrome_scene("toolbar-grid")->expand_tree);
  EXPECT_FALSE(chrome_scene("cards"));
}

// ---- the window driven frame by frame --------------------------------------

namespace {

class MainRowWindow : public ::testing::Test {
 protected:
  test_support::MainWindow w;
  ordered_json prefs() { return ordered_json::parse(test_support::read_file(test_support::pref_file())); }
};

// The bounding box of the vertices painted in the primary button's fill (the
// accent colour, opaque) in the windows whose name holds `part`.
std::optional<ImVec4> accent_box(const char* part) {
  const auto a = theme::palette().accent;
  const ImU32 want = IM_COL32(a.r, a.g, a.b, 255);
  std::optional<ImVec4> box;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows) {
    if (!win->WasActive || std::string(win->Name).find(part) == std::string::npos) continue;
    for (const ImDrawVert& v : win->DrawList->VtxBuffer) {
      if (v.col != want) continue;
      if (!box) box = ImVec4(v.pos.x, v.pos.y, v.pos.x, v.pos.y);
      box->x = std::min(box->x, v.pos.x), box->y = std::min(box->y, v.pos.y);
      box->z = std::max(box->z, v.pos.x), box->w = std::max(box->w, v.pos.y);
    }
  }
  return box;
}

}  // namespace

TEST_F(MainRowWindow, DockingFromTheDetachedWindowShowsTheGuideAndSavesBoth) {
  test_support::write_prefs({{"wendrix.guide-detached", true}});
  auto b = w.make();
  w.run_frame(*b);
  guide_ui::GuideDetachedControlsOutput dock;
  dock.dock = true;
  b->row = {};
  b->apply_guide_window(dock, std::nullopt, false);
  b->apply_guide_requests();
  EXPECT_FALSE(b->prefs.guide_detached);
  EXPECT_TRUE(b->prefs.guide_surface_active);
  const auto p = prefs();
  EXPECT_EQ(p["wendrix.guide-detached"], false);
  EXPECT_EQ(p["wendrix.app-surface"], "guide");
  EXPECT_FALSE(p.contains("wendrix.guide-detached-mode"));
  // The docked guide now takes the workspace area.
  EXPECT_EQ(plan_workspace_area(true, {}, std::nullopt, std::nullopt, false).blocks,
            std::vector<AreaBlock>{AreaBlock::GuideSurface});
}

TEST_F(MainRowWindow, ClosingTheDetachedWindowDuringDictationCancelsIt) {
  auto b = w.make();
  b->prefs.guide_detached = true;
  b->guide.voice_take = 7;
  b->row = {};
  b->apply_guide_window({}, std::nullopt, /*system_close=*/true);
  EXPECT_FALSE(b->guide.voice_take);
  ASSERT_TRUE(b->guide.voice_notice);
  EXPECT_EQ(b->guide.voice_notice->text, "Voice input cancelled when the Agent Guide was closed.");
  EXPECT_FALSE(b->guide.voice_notice->warning);
  b->apply_guide_requests();
  EXPECT_FALSE(b->prefs.guide_detached);
  EXPECT_EQ(prefs()["wendrix.guide-detached"], false);
  // Without dictation a close leaves no notice; expanding saves the mode.
  auto c = w.make();
  c->row = {};
  guide_ui::GuideDetachedControlsOutput close, expand;
  close.close = true;
  expand.toggle_mode = true;
  c->apply_guide_window(close, std::nullopt, false);
  EXPECT_FALSE(c->guide.voice_notice);
  c->row = {};
  c->apply_guide_window(expand, std::nullopt, false);
  c->apply_guide_requests();
  EXPECT_TRUE(c->prefs.guide_window_expanded);
  EXPECT_EQ(prefs()["wendrix.guide-detached-mode"], "expanded");
}

TEST_F(MainRowWindow, TheCompactWindowReportsNoSurfaceOutput) {
  auto b = w.make();
  for (bool expanded : {false, true}) {
    const auto body = w.gui.frame(0.016f, [&] {
      ImGui::Begin("guide-body-probe");
      auto out = detached_guide_body(b->guide, expanded, false);
      ImGui::End();
      return out;
    });
    EXPECT_EQ(body.surface.has_value(), expanded);
  }
  // Through the frame: the detached compact window is drawn at its size.
  b->prefs.guide_detached = true;
  for (int i = 0; i < 3; ++i) w.run_frame(*b);
  ImGuiWindow* win = ImGui::FindWindowByName(kGuideWindowName);
  ASSERT_TRUE(win);
  EXPECT_TRUE(win->WasActive);
  EXPECT_FLOAT_EQ(win->Size.x, 480);
  EXPECT_FLOAT_EQ(win->Size.y, 84 + ImGui::GetFrameHeight());
}

TEST_F(MainRowWindow, WithoutACoreAddAgentSendsNothingAndShowsNothing) {
  auto b = w.make();
  b->poll->state.replace(state_of(R"({"workspaces":[{"id":"w1","name":"One"}]})"));
  b->poll->state_received = true;
  for (int i = 0; i < 10; ++i) w.run_frame(*b, 0.1f);
  ASSERT_EQ(b->selected_workspace_id, std::optional<std::string>("w1"));
  auto box = accent_box("##workspace-shell");
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->z - box->x, 112, 1);
  EXPECT_NEAR(box->w - box->y, 30, 1);
  w.gui.click(ImVec2((box->x + box->z) / 2, (box->y + box->w) / 2), [&] {
    b->ui(w.frame);
    return 0;
  });
  EXPECT_TRUE(b->pane_errors.empty());
  EXPECT_TRUE(b->pane_notices.empty());
  EXPECT_TRUE(agent_pty::drain_pane_lifecycle_requests().empty());
  // The status row says the core is missing.
  EXPECT_TRUE(b->poll->last_error.get());
}

TEST_F(MainRowWindow, NewWorkspaceButtonRaisesTheRequestForOneFrame) {
  auto b = w.make();
  for (int i = 0; i < 10; ++i) w.run_frame(*b, 0.1f);
  // The button sits below the wordmark (40), a gap (10), the counts and a gap (4).
  ImGuiWindow* sidebar = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows) {
    if (std::string(win->Name).find("##sidebar") != std::string::npos && win->ParentWindow &&
        std::string(win->ParentWindow->Name) == "##wendrix-main") {
      sidebar = win;
    }
  }
  ASSERT_TRUE(sidebar);
  const float y = sidebar->ContentRegionRect.Min.y + 40 + 10 + ImGui::GetTextLineHeight() + 4 + 15;
  bool seen = false;
  w.gui.click(ImVec2(sidebar->ContentRegionRect.Min.x + 60, y), [&] {
    b->ui(w.frame);
    seen = seen || b->row.new_workspace;
    return 0;
  });
  EXPECT_TRUE(seen);
  w.run_frame(*b);
  EXPECT_FALSE(b->row.new_workspace);
}

// ---- against the real core ------------------------------------------------------

namespace {

class MainRowCore : public test_support::CoreFixture {
 protected:
  std::unique_ptr<Browser> window() {
    CreateOptions options;
    options.poll_timing.interval = 50ms;
    return w.make(core_->base_url(), core_->control_token(), options);
  }
  template <class F>
  bool frames_until(Browser& b, F done) {
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < deadline) {
      w.run_frame(b, 0.05f);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  test_support::MainWindow w;
};

}  // namespace

TEST_F(MainRowCore, AddAgentFromTheEmptyWorkspaceThenStart) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::parse(R"({"workspaces":{"w1":{"id":"w1","name":"One"}}})")));
  auto b = window();
  ASSERT_TRUE(frames_until(*b, [&] { return b->selected_workspace_id == std::optional<std::string>("w1"); }));
  for (int i = 0; i < 8; ++i) w.run_frame(*b, 0.1f);  // the start-up cover is gone
  const auto box = accent_box("##workspace-shell");
  ASSERT_TRUE(box);
  w.gui.click(ImVec2((box->x + box->z) / 2, (box->y + box->w) / 2), [&] {
    b->ui(w.frame);
    return 0;
  });
  // The next poll shows the agent in the agents view with "Start".
  ASSERT_TRUE(frames_until(*b, [&] { return b->poll->state.snapshot().agents.size() == 1; }));
  const auto agents = b->poll->state.snapshot().agents;
  EXPECT_EQ(agents[0].workspace_id, "w1");
  for (int i = 0; i < 2; ++i) w.run_frame(*b, 0.05f);
  auto start = accent_box("##agent-");
  ASSERT_TRUE(start);
  EXPECT_NEAR(start->z - start->x, 72, 2);
  (void)agent_pty::drain_pane_lifecycle_requests();
  w.gui.click(ImVec2((start->x + start->z) / 2, (start->y + start->w) / 2), [&] {
    b->ui(w.frame);
    return 0;
  });
  const auto requests = agent_pty::drain_pane_lifecycle_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, agent_pty::PaneLifecycleRequest::Kind::Start);
  EXPECT_EQ(requests[0].agent_id, agents[0].id);
}

TEST_F(MainRowCore, ACoreThatFailsAfterTheFirstPollShowsAConnectionIssue) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::parse(R"({"workspaces":{"w1":{"id":"w1","name":"One"}}})")));
  auto b = window();
  ASSERT_TRUE(frames_until(*b, [&] { return b->selected_workspace_id == std::optional<std::string>("w1"); }));
  EXPECT_FALSE(b->poll->last_error.get());
  stop_core();
  ASSERT_TRUE(frames_until(*b, [&] { return b->poll->last_error.get().has_value(); }));
  const auto snapshot = b->poll->state.snapshot();
  const auto plan = plan_workspace_area(false, snapshot, b->selected_workspace_id,
                                        b->poll->last_error.get(), false);
  EXPECT_EQ(plan.connection_issue.rfind("Connection issue: GET ", 0), 0u) << plan.connection_issue;
  EXPECT_NE(std::find(plan.blocks.begin(), plan.blocks.end(), AreaBlock::ConnectionIssue), plan.blocks.end());
  ASSERT_TRUE(plan.workspace);
  EXPECT_EQ(plan.workspace->id, "w1");
}
