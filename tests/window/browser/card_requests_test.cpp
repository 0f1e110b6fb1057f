// Settings changed under running agents, the navigator's and the cards'
// requests, Prompt Master's pick mode and mailboxes, and the pane dump
// inbox served by the window: driven frame by frame, with structured panes
// holding a fake session's options, a scripted core and the real core.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/control_changes.hpp"
#include "browser/main_row.hpp"
#include "core/panes/pane_helpers.hpp"
#include "guide/prompt_master.hpp"
#include "panes/agent_pty.hpp"
#include "proc/backend/proc_util.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/fake_core.hpp"
#include "support/main_window.hpp"

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using namespace browser;
namespace fs = std::filesystem;

namespace {

model::Agent agent(const std::string& id, const std::string& ws, const std::string& status = "running") {
  model::Agent a;
  a.id = id;
  a.name = "Agent " + id;
  a.workspace_id = ws;
  a.status = status;
  a.engine = "claude-code";
  a.model = "sonnet";
  a.effort = "medium";
  return a;
}

model::Workspace workspace(const std::string& id, const std::string& category = "", const std::string& path = "") {
  model::Workspace w;
  w.id = id;
  w.name = "Workspace " + id;
  w.category = category;
  w.path = path;
  return w;
}

// A structured pane whose session is connected and offers these options.
pane::AgentPane structured_pane(const std::string& id, std::map<std::string, std::string> options,
                                bool connected = true) {
  structured::StructuredPane p(id, agent_pty::register_structured_pane(id, std::make_shared<agent_pty::PromptChannel>()));
  p.set_session_state(connected, std::move(options));
  return pane::AgentPane(std::move(p));
}

struct Offers {
  std::map<std::string, pane::AgentPane> panes;
  std::map<std::string, ControlSnapshot> snapshots;
  std::map<std::string, RestartOffer> offers;
  std::optional<std::string> selected = "w1";
  void run(const model::AppState& s) { update_restart_offers(s, selected, panes, snapshots, offers); }
};

}  // namespace

// ---- live control changes and restart offers -----------------------------------

TEST(RestartOffers, EachChangeIsAppliedLiveOrOffered) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> session;  // none: no pane
    bool pane = true;
    bool connected = true;
    std::function<void(model::Agent&)> change;
    std::optional<RestartOffer> offer;
    std::map<std::string, std::string> session_after;
  };
  const Case cases[] = {
      {"engine, never live", {{"model", "sonnet"}}, true, true, [](auto& a) { a.engine = "codex"; },
       RestartOffer{"Engine → codex", true}, {{"model", "sonnet"}}},
      {"model, live", {{"model", "sonnet"}}, true, true, [](auto& a) { a.model = " opus "; }, std::nullopt,
       {{"model", "opus"}}},
      {"model live, effort offered", {{"model", "sonnet"}}, true, true,
       [](auto& a) {
         a.model = "opus";
         a.effort = "high";
       },
       RestartOffer{"Effort → high", false}, {{"model", "opus"}}},
      {"model and effort, both live", {{"model", "sonnet"}, {"thought_level", "medium"}}, true, true,
       [](auto& a) {
         a.model = "opus";
         a.effort = "high";
       },
       std::nullopt, {{"model", "opus"}, {"thought_level", "high"}}},
      {"no pane: the first change is named", {}, false, true,
       [](auto& a) {
         a.model = "opus";
         a.effort = "high";
       },
       RestartOffer{"Model → opus", false}, {}},
      {"a pane that is not connected", {{"model", "sonnet"}}, true, false, [](auto& a) { a.model = "opus"; },
       RestartOffer{"Model → opus", false}, {{"model", "sonnet"}}},
      {"manual is the session's default mode", {{"mode", "plan"}}, true, true,
       [](auto& a) { a.permission_mode = "manual"; }, std::nullopt, {{"mode", "default"}}},
      {"spaces only", {}, false, true, [](auto& a) { a.model = "  sonnet\t"; }, std::nullopt, {}},
      {"the browser setting", {}, false, true, [](auto& a) { a.browser_mode = "shared"; },
       RestartOffer{"Browser → shared", false}, {}},
  };
  for (const auto& c : cases) {
    Offers o;
    if (c.pane) o.panes.emplace("a1", structured_pane("a1", c.session, c.connected));
    model::AppState s;
    s.workspaces = {workspace("w1")};
    s.agents = {agent("a1", "w1")};
    o.run(s);  // first sight records only
    EXPECT_TRUE(o.offers.empty()) << c.name;
    c.change(s.agents[0]);
    o.run(s);
    if (c.offer) {
      ASSERT_EQ(o.offers.count("a1"), 1u) << c.name;
      EXPECT_EQ(o.offers["a1"], *c.offer) << c.name;
    } else {
      EXPECT_TRUE(o.offers.empty()) << c.name << ": " << o.offers["a1"].summary;
    }
    if (c.pane) EXPECT_EQ(o.panes.at("a1").structured()->session_options(), c.session_after) << c.name;
    // The same values on the next frame change nothing.
    const auto kept = o.offers;
    o.run(s);
    EXPECT_EQ(o.offers, kept) << c.name;
  }
}

TEST(RestartOffers, StoppingDropsTheOfferAndOtherWorkspacesWaitForTheirSelection) {
  Offers o;
  model::AppState s;
  s.workspaces = {workspace("w1"), workspace("w2")};
  s.agents = {agent("a1", "w1"), agent("b1", "w2")};
  o.run(s);
  s.agents[0].tier = "senior";
  o.run(s);
  EXPECT_EQ(o.offers.at("a1").summary, "Tier → senior");
  // A later change replaces the offer.
  s.agents[0].role = "reviewer";
  o.run(s);
  EXPECT_EQ(o.offers.at("a1").summary, "Role → reviewer");

  // Stopped: offer and values go; running again, the first frame records.
  s.agents[0].status = "stopped";
  o.run(s);
  EXPECT_TRUE(o.offers.empty());
  EXPECT_EQ(o.snapshots.count("a1"), 0u);
  s.agents[0].status = "running";
  s.agents[0].speed = "fast";
  o.run(s);
  EXPECT_TRUE(o.offers.empty());
  EXPECT_EQ(o.snapshots.at("a1").speed, "fast");

  // w2 was never selected: its change waits, then compares with the values
  // seen when it was last selected.
  o.selected = "w2";
  o.run(s);
  EXPECT_TRUE(o.offers.empty());
  o.selected = "w1";
  s.agents[1].specialty = "frontend";
  o.run(s);
  EXPECT_EQ(o.offers.count("b1"), 0u);
  o.selected = "w2";
  o.run(s);
  EXPECT_EQ(o.offers.at("b1").summary, "Specialty → frontend");
  // Without a selection nothing is looked at.
  o.selected.reset();
  s.agents[1].status = "idle";
  o.run(s);
  EXPECT_EQ(o.offers.count("b1"), 1u);
}

// ---- category renames --------------------------------------------------------------

TEST(CategoryRename, MergesByKeyIntoTheFirstSeenGroup) {
  const std::vector<WorkspaceCategoryGroup> groups = {
      {"Backend", {"w1", "w2"}}, {"Tools", {"w3"}}, {"Frontend", {"w4"}}, {"General", {"w5"}}};
  struct Case {
    const char* target;
    const char* name;
    std::optional<std::vector<WorkspaceCategoryGroup>> want;
  };
  const Case cases[] = {
      {"Backend", "frontend", std::vector<WorkspaceCategoryGroup>{{"frontend", {"w1", "w2", "w4"}}, {"Tools", {"w3"}}, {"General", {"w5"}}}},
      {"Frontend", "  BACKEND ", std::vector<WorkspaceCategoryGroup>{{"Backend", {"w1", "w2", "w4"}}, {"Tools", {"w3"}}, {"General", {"w5"}}}},
      {" tools", "Ops", std::vector<WorkspaceCategoryGroup>{{"Backend", {"w1", "w2"}}, {"Ops", {"w3"}}, {"Frontend", {"w4"}}, {"General", {"w5"}}}},
      {"", "Misc", std::vector<WorkspaceCategoryGroup>{{"Backend", {"w1", "w2"}}, {"Tools", {"w3"}}, {"Frontend", {"w4"}}, {"Misc", {"w5"}}}},
      {"Design", "Art", std::nullopt},   // vanished
      {"Tools", "Tools", std::nullopt},  // nothing changes
  };
  for (const auto& c : cases) EXPECT_EQ(renamed_category_groups(groups, c.target, c.name), c.want) << c.target;
  EXPECT_EQ(category_key("  Front End "), "front end");
  EXPECT_EQ(category_key(" "), "general");
}

// ---- the requests in the window ----------------------------------------------------------

namespace {

class CardRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)agent_pty::drain_pane_lifecycle_requests();
    (void)take_agent_focus_view_request();
    (void)prompt_master::take_open_request();
    (void)prompt_master::take_compose_request();
    prompt_master::set_picking_target(false);
  }
  void TearDown() override {
    if (b) b->panes.clear();
    prompt_master::set_picking_target(false);
  }
  void open_window(bool with_core) {
    if (with_core) {
      core.emplace([this](const test_support::FakeCore::Request& r) {
        std::lock_guard lock(mu);
        sent.push_back(r.method + " " + r.target + " " + r.body);
        return reply;
      });
      b = w.make(core->base(), "control");
    } else {
      b = w.make();
    }
  }
  // The writes the core received (the state poll's reads left out).
  std::vector<std::string> requests() {
    std::lock_guard lock(mu);
    std::vector<std::string> writes;
    for (const auto& r : sent) {
      if (r.rfind("GET ", 0) != 0) writes.push_back(r);
    }
    return writes;
  }
  static model::AppState two_workspaces() {
    model::AppState s;
    s.workspaces = {workspace("w1", "Backend", "/srv/one"), workspace("w2", "Frontend", "  ")};
    s.agents = {agent("a1", "w1"), agent("b1", "w2")};
    return s;
  }
  ordered_json prefs() { return ordered_json::parse(test_support::read_file(test_support::pref_file())); }
  void submit_rename(RenameTarget target, std::string text, const model::AppState& s) {
    b->row = {};
    b->row.rename = MainRowOutputs::RenameOutcome{MainRowOutputs::RenameOutcome::Kind::Begin, target, target.id};
    b->apply_row_requests(s);
    b->row = {};
    b->row.rename = MainRowOutputs::RenameOutcome{MainRowOutputs::RenameOutcome::Kind::Submit, target, std::move(text)};
    b->apply_row_requests(s);
  }

  test_support::MainWindow w;
  std::mutex mu;
  std::vector<std::string> sent;
  test_support::FakeCore::Reply reply{200, "{}"};
  std::optional<test_support::FakeCore> core;
  std::unique_ptr<Browser> b;
};

}  // namespace

TEST_F(CardRequests, CategoryRenamesMergeReportVanishedCategoriesAndNeedACore) {
  open_window(true);
  const auto s = two_workspaces();
  b->organizer.expanded = {"backend", "Other"};
  submit_rename({RenameTarget::Kind::Category, "Backend"}, "frontend", s);
  const auto writes = requests();
  ASSERT_EQ(writes.size(), 1u);
  const std::string r = writes[0];
  EXPECT_EQ(r.rfind("PATCH /api/workspaces ", 0), 0u) << r;
  const auto body = ordered_json::parse(r.substr(r.find('{')));
  EXPECT_EQ(body["categories"], ordered_json::parse(R"([{"name":"frontend","workspace_ids":["w1","w2"]}])")) << r;
  EXPECT_FALSE(b->organizer.rename);
  EXPECT_FALSE(b->organizer.error);
  ASSERT_TRUE(b->organizer.optimistic_groups);
  EXPECT_EQ(b->organizer.optimistic_groups->first,
            (std::vector<WorkspaceCategoryGroup>{{"frontend", {"w1", "w2"}}}));
  EXPECT_EQ(b->organizer.expanded, (std::vector<std::string>{"frontend", "Other"}));

  // Gone meanwhile: the form keeps the error and takes focus again.
  submit_rename({RenameTarget::Kind::Category, "Design"}, "Art", s);
  ASSERT_TRUE(b->organizer.rename);
  EXPECT_EQ(b->organizer.rename->error, std::optional<std::string>(kCategoryGone));
  EXPECT_TRUE(b->organizer.rename->focus);
  // Its own name again: nothing is sent and the form closes.
  submit_rename({RenameTarget::Kind::Category, "Backend"}, " Backend ", s);
  EXPECT_FALSE(b->organizer.rename);
  EXPECT_EQ(requests().size(), 1u);
  // A refusal is shown in the navigator.
  reply = {409, R"({"detail":"workspace list changed; refresh and try again"})"};
  b->row = {};
  b->row.organize = std::vector<WorkspaceCategoryGroup>{{"All", {"w2", "w1"}}};
  b->apply_row_requests(s);
  // The client's text of the refusal, as it is.
  ASSERT_TRUE(b->organizer.error);
  EXPECT_NE(b->organizer.error->find("409"), std::string::npos) << *b->organizer.error;
  // A closed form drops the error.
  b->row = {};
  b->row.rename = MainRowOutputs::RenameOutcome{MainRowOutputs::RenameOutcome::Kind::Submit,
                                                {RenameTarget::Kind::Workspace, "w1"}, "New"};
  b->apply_row_requests(s);
  EXPECT_FALSE(b->organizer.rename);
  EXPECT_FALSE(b->organizer.optimistic_names.count("w1"));

  // Without a core nothing is sent.
  auto none = w.make();
  b.swap(none);
  submit_rename({RenameTarget::Kind::Workspace, "w1"}, "Renamed", s);
  ASSERT_TRUE(b->organizer.rename);
  EXPECT_EQ(b->organizer.rename->error, std::optional<std::string>("backend not connected"));
  b->row = {};
  b->row.organize = std::vector<WorkspaceCategoryGroup>{{"All", {"w1", "w2"}}};
  b->apply_row_requests(s);
  EXPECT_EQ(b->organizer.error, std::optional<std::string>("backend not connected"));
  // Two organize calls and the rename whose form had closed; none without the core.
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(CardRequests, FocusingAnAgentOfAnotherWorkspaceSwitchesAndShowsTheFocusView) {
  test_support::write_prefs({{"wendrix.app-surface", "guide"}});
  open_window(false);
  ASSERT_TRUE(b->prefs.guide_surface_active);
  const auto s = two_workspaces();
  b->selected_workspace_id = "w1";
  b->row = {};
  b->row.focus_agent = MainRowOutputs::FocusAgent{"w2", "b1"};
  b->apply_row_requests(s);
  EXPECT_EQ(b->selected_workspace_id, std::optional<std::string>("w2"));
  EXPECT_EQ(b->focused_agent_id, std::optional<std::string>("b1"));
  EXPECT_FALSE(b->prefs.guide_surface_active);
  auto p = prefs();
  EXPECT_EQ(p["wendrix.app-surface"], "workspace");
  EXPECT_EQ(p["wendrix.grid-settings.w2"]["view"], "focus");
  // An agent named with the wrong workspace is ignored.
  b->row = {};
  b->row.focus_agent = MainRowOutputs::FocusAgent{"w1", "b1"};
  b->apply_row_requests(s);
  EXPECT_EQ(b->selected_workspace_id, std::optional<std::string>("w2"));
  // Delete and link requests open their dialogs.
  b->row = {};
  b->row.delete_workspace = "w1";
  b->row.link_project = "w2";
  b->apply_row_requests(s);
  EXPECT_EQ(b->pending_delete_target, std::optional<std::string>("w1"));
  EXPECT_TRUE(b->link_picker.is_open());
  EXPECT_EQ(b->link_picker.selected(), std::optional<std::string>("w2"));
}

TEST_F(CardRequests, ARestartRequestRemovesTheOfferAtOnceAndQueuesTheStop) {
  open_window(false);
  b->restart_offers["a1"] = RestartOffer{"Model → opus", false};
  b->row = {};
  b->row.restart_to_apply = "a1";
  b->apply_row_requests(two_workspaces());
  EXPECT_TRUE(b->restart_offers.empty());
  EXPECT_EQ(b->lifecycle.apply_restarts.count("a1"), 1u);
  const auto queued = agent_pty::drain_pane_lifecycle_requests();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, agent_pty::PaneLifecycleRequest::Kind::Stop);
  EXPECT_EQ(queued[0].agent_id, "a1");
}

// ---- Prompt Master and the focus mailbox --------------------------------------------------

TEST_F(CardRequests, InPickModeAFocusRequestChoosesTheTargetAndLeavesTheView) {
  open_window(false);
  b->poll->state.replace(two_workspaces());
  b->poll->state_received = true;
  b->prompt_master.toggle_open();
  b->prompt_master.picking = true;
  prompt_master::set_picking_target(true);
  request_agent_focus_view("b1");
  w.run_frame(*b);
  EXPECT_EQ(b->prompt_master.target_agent_id, std::optional<std::string>("b1"));
  EXPECT_FALSE(b->prompt_master.picking);
  EXPECT_FALSE(prompt_master::picking_target());
  EXPECT_FALSE(prefs().contains("wendrix.grid-settings.w2"));
  EXPECT_NE(b->grid_settings.count("w2") ? b->grid_settings["w2"].view : "grid", "focus");
  // Out of pick mode an open request opens the palette for the agent.
  prompt_master::request_open_for("a1");
  w.run_frame(*b);
  EXPECT_EQ(b->prompt_master.target_agent_id, std::optional<std::string>("a1"));
  prompt_master::request_compose("draft text");
  w.run_frame(*b);
  EXPECT_EQ(b->prompt_master.draft, "draft text");
  EXPECT_TRUE(b->prompt_master.palette_open);
}

TEST_F(CardRequests, AFocusRequestForAWorkspaceAlreadyInFocusViewSavesNothing) {
  const ordered_json stored = {{"wendrix.grid-settings.w2",
                                {{"max_across", 3}, {"view", "focus"}, {"min_height", 400}, {"auto_height", false}}},
                               {"wendrix.other", 1}};
  test_support::write_prefs(stored);
  open_window(false);
  b->poll->state.replace(two_workspaces());
  b->poll->state_received = true;
  request_agent_focus_view("b1");
  request_agent_focus_view("nobody");  // the slot holds one request: the last
  w.run_frame(*b);
  EXPECT_NE(b->focused_agent_id, std::optional<std::string>("nobody"));
  request_agent_focus_view("b1");
  w.run_frame(*b);
  const auto after = prefs();
  EXPECT_EQ(after["wendrix.grid-settings.w2"], stored["wendrix.grid-settings.w2"]);
  EXPECT_EQ(after.begin().key(), "wendrix.grid-settings.w2");
  EXPECT_EQ(b->grid_settings["w2"].view, "focus");
  EXPECT_EQ(b->grid_settings["w2"].max_across, 3u);
}

TEST_F(CardRequests, TargetFoldersFallBackFromTheRecordedFolderToTheWorkspacePath) {
  open_window(false);
  auto s = two_workspaces();
  s.agents[0].cwd = "  /srv/one/api ";
  s.agents.push_back(agent("b2", "w1"));         // blank folder: the workspace path
  s.agents.push_back(agent("c1", "gone"));       // its workspace is not in the snapshot
  s.agents.push_back(agent("b3", "w2"));         // blank folder and blank path
  s.agents[3].cwd = "/never/read";
  // Closed, no folder is looked up.
  for (const auto& t : b->prompt_master_targets(s)) EXPECT_FALSE(t.cwd) << t.agent_id;
  b->prompt_master.toggle_open();
  const auto targets = b->prompt_master_targets(s);
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets[0].cwd, std::optional<std::string>("/srv/one/api"));
  EXPECT_EQ(targets[0].workspace_name, "Workspace w1");
  EXPECT_EQ(targets[1].cwd, std::nullopt);  // b1: blank folder, blank path
  EXPECT_EQ(targets[2].cwd, std::optional<std::string>("/srv/one"));
  EXPECT_EQ(targets[3].cwd, std::nullopt);
  EXPECT_EQ(targets[3].workspace_name, "");
  EXPECT_EQ(targets[4].cwd, std::nullopt);
  EXPECT_FALSE(targets[0].activity);
}

TEST_F(CardRequests, EscInPickModeRemovesTheBannerInTheNextFrame) {
  open_window(false);
  b->prompt_master.toggle_open();
  b->prompt_master.picking = true;
  prompt_master::set_picking_target(true);
  auto banner_shown = [] {
    ImGuiWindow* win = ImGui::FindWindowByName("prompt-master-pick-banner");
    return win && win->Active;
  };
  w.run_frame(*b);
  EXPECT_TRUE(banner_shown());
  EXPECT_TRUE(w.frame.crosshair_cursor());
  w.press(GLFW_KEY_ESCAPE, false);
  w.run_frame(*b);
  w.release_keys();
  EXPECT_FALSE(prompt_master::picking_target());
  EXPECT_FALSE(b->prompt_master.picking);
  w.run_frame(*b);
  EXPECT_FALSE(banner_shown());
  EXPECT_FALSE(w.frame.crosshair_cursor());
  // The palette itself stays open.
  EXPECT_TRUE(b->prompt_master.palette_open);
}

// ---- the pane dump inbox ----------------------------------------------------------------

TEST_F(CardRequests, ThePaneDumpInboxIsAnsweredForTheWindowsPanes) {
  const fs::path inbox = test_support::program_root() / "pane_dump_inbox";
  fs::create_directories(inbox);
  ::chmod(inbox.c_str(), 0700);
  open_window(false);
  b->poll->state.replace(two_workspaces());
  b->poll->state_received = true;
  const std::string token = "ghp_" + std::string("abcdefghij0123456789ABCDEFGHIJ012345");
  auto pane = pane_helpers::open(pane_helpers::sh_spec("echo 'key " + token + "'; exec sleep 30"), "a1");
  ASSERT_TRUE(pane);
  auto* view = pane.get();
  b->panes.insert_or_assign("a1", pane::AgentPane(std::unique_ptr<pane::TermPaneView>(pane.release())));
  ASSERT_TRUE(proc_util::eventually([&] {
    view->pump();
    return view->screen_text().find("key ") != std::string::npos;
  }, 20s));
  const fs::path out = test_support::sandbox() / "a.txt";
  test_support::write_file(inbox / "r1.json", ordered_json{{"agent_id", "a1"}, {"out_path", out.string()}}.dump());
  ASSERT_TRUE(w.frames_until(*b, [&] { return fs::exists(out.string() + ".status"); }, 20s));
  const std::string text = test_support::read_file(out);
  EXPECT_NE(text.find("key "), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  // "ok", the size and the grid's size (which the card may have fitted to itself).
  const std::string status = test_support::read_file(out.string() + ".status");
  EXPECT_TRUE(std::regex_match(status, std::regex("ok " + std::to_string(text.size()) + " [0-9]+x[0-9]+"))) << status;
  EXPECT_FALSE(fs::exists(inbox / "r1.json"));
}

// ---- against the real core ------------------------------------------------------------

namespace {
class CardRequestsCore : public test_support::CoreFixture {
 protected:
  test_support::MainWindow w;
};
}  // namespace

TEST_F(CardRequestsCore, AWorkspaceRenameReachesTheStateAndTheOptimisticNameBridgesThePoll) {
  ASSERT_NO_FATAL_FAILURE(start_core(ordered_json::parse(R"({"workspaces":{"w1":{"id":"w1","name":"One"}}})")));
  CreateOptions options;
  options.poll_timing.interval = 50ms;
  auto b = w.make(core_->base_url(), core_->control_token(), options);
  ASSERT_TRUE(w.frames_until(*b, [&] { return b->poll->state.snapshot().workspaces.size() == 1; }, 10s));
  const auto state = b->poll->state.snapshot();
  b->row = {};
  b->row.rename = MainRowOutputs::RenameOutcome{MainRowOutputs::RenameOutcome::Kind::Begin,
                                                {RenameTarget::Kind::Workspace, "w1"}, "One"};
  b->apply_row_requests(state);
  b->row = {};
  b->row.rename = MainRowOutputs::RenameOutcome{MainRowOutputs::RenameOutcome::Kind::Submit,
                                                {RenameTarget::Kind::Workspace, "w1"}, "Renamed"};
  b->apply_row_requests(state);
  EXPECT_FALSE(b->organizer.rename);
  ASSERT_EQ(b->organizer.optimistic_names.count("w1"), 1u);
  EXPECT_EQ(b->organizer.optimistic_names["w1"].name, "Renamed");
  ASSERT_TRUE(w.frames_until(*b, [&] { return b->poll->state.snapshot().workspaces[0].name == "Renamed"; }, 10s));
}
