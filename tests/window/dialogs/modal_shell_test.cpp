// The modal shell's pure rules: working sizes, the first geometry, the
// fresh-open rule, the shown list, the Esc shield and the title bar layout.
#include "dialogs/modal_shell.hpp"

#include <gtest/gtest.h>

using namespace modal_shell;

TEST(ModalShell, WorkingSizes) {
  auto a = ModalViewportSpec::working(Vec2{1440, 900}, {10, 10}, "settings", {}, {520, 420});
  EXPECT_EQ(a.size, (Vec2{1200, 800}));
  EXPECT_EQ(a.min_size, (Vec2{520, 420}));
  EXPECT_TRUE(std::holds_alternative<CenteredOnParent>(a.placement));
  EXPECT_TRUE(a.resizable);
  auto b = ModalViewportSpec::working(Vec2{1000, 700}, {10, 10}, "k", {}, {520, 680});
  EXPECT_EQ(b.size, (Vec2{936, 680}));
  // No usable monitor: the content area.
  auto c = ModalViewportSpec::working(Vec2{0, 900}, {1440, 900}, "k", {}, {520, 420});
  EXPECT_EQ(c.size, (Vec2{1200, 800}));
  // A minimum larger than the screen never exceeds the limit.
  auto d = ModalViewportSpec::working(Vec2{400, 300}, {10, 10}, "k", {}, {520, 420});
  EXPECT_EQ(d.size, (Vec2{400, 300}));
  EXPECT_EQ(d.min_size, (Vec2{400, 300}));
}

TEST(ModalShell, InitialGeometry) {
  ModalViewportSpec spec;
  spec.size = {2000, 600};
  spec.min_size = {1500, 300};
  const Rect parent{{100, 50}, {1100, 850}};
  // Cut to the monitor - 48, never below the minimum.
  auto g = initial_geometry(spec, parent, Vec2{1600, 1000});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->second, (Vec2{1552, 600}));
  spec.size = {1000, 600};
  g = initial_geometry(spec, parent, Vec2{1200, 1000});
  EXPECT_EQ(g->second, (Vec2{1500, 600}));
  // Centred, with the top raised to the parent's top + 8.
  spec.size = spec.min_size = {400, 2000};
  g = initial_geometry(spec, parent, std::nullopt);
  EXPECT_EQ(g->first, (Vec2{400, 58}));
  spec.size = spec.min_size = {400, 300};
  spec.placement = ParentTopRight{};
  spec.offset = {-8, 44};
  g = initial_geometry(spec, parent, std::nullopt);
  EXPECT_EQ(g->first, (Vec2{692, 94}));
  spec.placement = RelativeTo{7};
  spec.offset = {18, 18};
  g = initial_geometry(spec, parent, std::nullopt, Rect{{300, 300}, {900, 800}});
  EXPECT_EQ(g->first, (Vec2{318, 318}));
  g = initial_geometry(spec, parent, std::nullopt);  // unknown: centred
  EXPECT_EQ(g->first, (Vec2{400, 300}));
  EXPECT_FALSE(initial_geometry(spec, std::nullopt, Vec2{1600, 1000}));
}

TEST(ModalShell, FreshOpeningAndTheShownList) {
  EXPECT_TRUE(freshly_opened(std::nullopt, 10, 1));
  EXPECT_FALSE(freshly_opened(SeenRecord{10, 1}, 11, 1));
  EXPECT_TRUE(freshly_opened(SeenRecord{11, 1}, 13, 1));
  EXPECT_FALSE(freshly_opened(SeenRecord{11, 2}, 13, 1));  // another window's record

  ShownList list;
  list = note_shown(list, 1, 10);
  list = note_shown(list, 2, 11);
  list = note_shown(list, 1, 11);
  EXPECT_EQ(list, (ShownList{{2, 11}, {1, 11}}));
  list = note_shown(list, 3, 13);  // 1 and 2 were last shown two frames ago
  EXPECT_EQ(list, (ShownList{{3, 13}}));
  EXPECT_EQ(open_modal_viewports(ShownList{{1, 9}, {2, 10}, {3, 11}}, 11), (std::vector<std::uint32_t>{2, 3}));
}

TEST(ModalShell, EscShieldCoversTheFrameAfter) {
  EscShield shield;
  EXPECT_TRUE(shield.update("rename", true));    // a text field has focus
  EXPECT_TRUE(shield.update("rename", false));   // the frame after
  EXPECT_FALSE(shield.update("rename", false));  // now Esc may close
  EXPECT_FALSE(shield.update("other", false));
}

TEST(ModalTitleBar, Layout) {
  auto l = title_bar_layout(Rect{{0, 0}, {200, 34}}, true);
  EXPECT_FLOAT_EQ(l.button_side, 22);
  EXPECT_EQ(l.close.max.x, 200);
  EXPECT_EQ(l.maximize->max.x, 200 - 22 - 4);
  EXPECT_EQ(l.minimize->max.x, 200 - 2 * 22 - 2 * 4);
  EXPECT_EQ(l.text_limit, l.minimize->min.x - 8);
  EXPECT_EQ(l.drag_area.max.x, l.minimize->min.x);
  auto narrow = title_bar_layout(Rect{{0, 0}, {40, 34}}, true);
  EXPECT_NEAR(narrow.button_side, 22.0f * 40 / 74, 1e-4);
  EXPECT_NEAR(narrow.gap, 4.0f * 40 / 74, 1e-4);
  EXPECT_EQ(narrow.text_limit, 0);
  auto one = title_bar_layout(Rect{{0, 0}, {200, 34}}, false);
  EXPECT_FALSE(one.minimize);
  EXPECT_EQ(one.text_limit, 200 - 22 - 8);
  EXPECT_FALSE(subtitle_shown(std::string("   ")));
  EXPECT_FALSE(subtitle_shown(std::nullopt));
  EXPECT_TRUE(subtitle_shown(std::string(" x ")));
}

TEST(ModalTitleBar, SingleLineCutsWithAnEllipsis) {
  // One unit per byte, the ellipsis three.
  auto width = [](const std::string& s) { return float(s.size()); };
  EXPECT_EQ(single_line("Settings", 20, width), "Settings");
  EXPECT_EQ(single_line("Settings", 6, width), "Set\u2026");
  EXPECT_EQ(single_line("Settings", -5, width), "");
  // Never inside a character: a byte-wise cut would give "é" plus half of
  // the next "é" plus the ellipsis, which also fits 6.
  EXPECT_EQ(single_line("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, width), "\xC3\xA9\u2026");
}

// ---- in-window modals, driven frame by frame --------------------------------

#include <imgui.h>

#include "support/gui_context.hpp"
#include "theme/fonts.hpp"

namespace {

constexpr int kEscIndex = 27;

struct Driver {
  test_support::GuiContext gui;
  Driver() {
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscIndex;
    ImGui::GetIO().DisplaySize = ImVec2(1200, 800);
  }
  // One frame with Esc down or up; `popup` opens a popup inside the body.
  ModalWindowOutcome<int> frame(bool esc, bool popup, const ModalWindowSpec& spec) {
    ImGui::GetIO().KeysDown[kEscIndex] = esc;
    return gui.frame(0.016f, [&] {
      return modal_window<int>(gui.ctx, spec, [&] {
        if (popup) {
          ImGui::OpenPopup("menu");
          if (ImGui::BeginPopup("menu")) ImGui::EndPopup();
        }
        return 7;
      });
    });
  }
};

ModalWindowSpec rename_spec() {
  ModalWindowSpec s;
  s.key = "rename-agent";
  s.chrome.title = "Rename agent";
  s.chrome.close_tooltip = "Cancel — keep the current name";
  s.size = Vec2{380, 170};
  s.max_width = 380;
  return s;
}

}  // namespace

TEST(ModalWindow, EscClosesUnlessAPopupWasOpenThisOrThePreviousFrame) {
  Driver d;
  const auto spec = rename_spec();
  auto r = d.frame(false, false, spec);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(*r.value, 7);
  EXPECT_FALSE(r.close);
  // Esc while a popup is open: left to the popup, this frame and the next.
  EXPECT_FALSE(d.frame(true, true, spec).close);
  EXPECT_FALSE(d.frame(false, false, spec).close);
  EXPECT_FALSE(d.frame(true, false, spec).close);  // the frame after the popup
  EXPECT_FALSE(d.frame(false, false, spec).close);
  // An unshielded Esc closes.
  auto closed = d.frame(true, false, spec);
  EXPECT_TRUE(closed.close);
  EXPECT_FALSE(closed.close_clicked);
}

TEST(ModalWindow, AnEscTakenByOneModalIsNotSeenByAnother) {
  Driver d;
  ModalWindowSpec a = rename_spec(), b = rename_spec();
  b.key = "delete-workspace";
  b.chrome.title = "Delete workspace?";
  d.frame(false, false, a);
  ImGui::GetIO().KeysDown[kEscIndex] = false;
  d.gui.frame(0.016f, [&] { return 0; });
  ImGui::GetIO().KeysDown[kEscIndex] = true;
  const auto both = d.gui.frame(0.016f, [&] {
    auto first = modal_window<int>(d.gui.ctx, a, [] { return 1; });
    auto second = modal_window<int>(d.gui.ctx, b, [] { return 2; });
    return std::make_pair(first.close, second.close);
  });
  EXPECT_TRUE(both.first);
  EXPECT_FALSE(both.second);
}

TEST(ModalWindow, FirstPositionIsCentredOnTheContentArea) {
  Driver d;
  ModalWindowSpec s = rename_spec();
  s.size.reset();
  s.key = "no-size";
  d.frame(false, false, s);
  const auto pos = d.gui.frame(0.016f, [&] {
    ImVec2 p;
    modal_window<int>(d.gui.ctx, s, [&] {
      p = ImGui::GetWindowPos();
      return 0;
    });
    return p;
  });
  EXPECT_EQ(pos.x, 600 - 210);
  EXPECT_EQ(pos.y, 400 - 100);
  EXPECT_EQ(theme::NO_PANE_BACKDROP, 0u);  // lowered on the way out
}

// ---- the agent rename dialog --------------------------------------------------

#include "dialogs/agent_rename.hpp"
#include "client/writes.hpp"
#include "support/core_fixture.hpp"

namespace {

agent_rename::RenameRequest req(const std::string& name) { return {"a1", name, std::nullopt, true}; }

}  // namespace

TEST(AgentRename, SettleRules) {
  using agent_rename::settle;
  using agent_rename::Verdict;
  int calls = 0;
  agent_rename::Updater never = [&](const std::string&, const std::string&) -> tl::expected<void, std::string> {
    ++calls;
    return {};
  };
  // Unchanged apart from surrounding blanks: ends without a call.
  EXPECT_FALSE(settle(req("  Ada  "), "Ada", Verdict::Rename, false, false, never));
  // Blank: the error, the typed text kept.
  auto blank = settle(req("   "), "Ada", Verdict::Rename, false, false, never);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->error, "A name is required.");
  EXPECT_EQ(blank->new_name, "   ");
  EXPECT_FALSE(blank->fresh);
  // No core.
  auto offline = settle(req("Bea"), "Ada", Verdict::Rename, false, false, std::nullopt);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->error, "The native backend is disconnected");
  // Esc in the window (even shielded), the close button, Cancel: gone.
  EXPECT_FALSE(settle(req("Bea"), "Ada", Verdict::Pending, false, true, never));
  EXPECT_FALSE(settle(req("Bea"), "Ada", Verdict::Pending, true, false, never));
  EXPECT_FALSE(settle(req("Bea"), "Ada", Verdict::Cancel, false, false, never));
  auto waiting = settle(req("Bea"), "Ada", Verdict::Pending, false, false, never);
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->fresh);
  EXPECT_EQ(calls, 0);
}

class AgentRenameCore : public test_support::CoreFixture {};

TEST_F(AgentRenameCore, RenamesThroughTheCoreAndShowsARefusal) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::parse(R"({"workspaces":{"w1":{"id":"w1","name":"W"}},
    "agents":{"a1":{"id":"a1","workspace_id":"w1","name":"Ada"},"a2":{"id":"a2","workspace_id":"w1","name":"Bea"}}})")));
  const client::Endpoint ep{"http://127.0.0.1:" + std::to_string(core_->port()), core_->control_token()};
  agent_rename::Updater update = [&](const std::string& id, const std::string& name) {
    return client::update_agent(ep, id, Json{{"name", name}});
  };
  EXPECT_FALSE(agent_rename::settle(req(" Cleo "), "Ada", agent_rename::Verdict::Rename, false, false, update));
  EXPECT_EQ(agent("a1")["name"], "Cleo");
  // A name the core refuses (here: the other agent's) keeps the dialog with the core's text.
  auto refused = agent_rename::settle(req("Bea"), "Cleo", agent_rename::Verdict::Rename, false, false, update);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->error);
  EXPECT_FALSE(refused->error->empty());
  EXPECT_EQ(agent("a1")["name"], "Cleo");
}

TEST(AgentRename, TheDialogFollowsItsAgentAndEsc) {
  Driver d;
  model::Agent ada;
  ada.id = "a1";
  ada.name = "Ada";
  agent_rename::request(d.gui.ctx, "a1", "Ada");
  auto frame = [&](bool esc, const std::vector<model::Agent>& agents) {
    ImGui::GetIO().KeysDown[kEscIndex] = esc;
    d.gui.frame(0.016f, [&] {
      agent_rename::show(d.gui.ctx, agents, std::nullopt);
      return 0;
    });
  };
  frame(false, {ada});
  auto p = agent_rename::pending(d.gui.ctx);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->fresh);  // focus only on the first frame
  EXPECT_EQ(p->new_name, "Ada");
  frame(true, {ada});  // the field has focus: Esc still cancels
  EXPECT_FALSE(agent_rename::pending(d.gui.ctx));

  agent_rename::request(d.gui.ctx, "a1", "Ada");
  frame(false, {ada});
  frame(false, {});  // the agent was deleted
  EXPECT_FALSE(agent_rename::pending(d.gui.ctx));
}

// ---- confirmation bodies -------------------------------------------------------

#include "dialogs/confirm_modals.hpp"

TEST(ConfirmModals, DeleteWorkspaceTexts) {
  model::Workspace w;
  w.name = "  Demo  ";
  w.path = " /tmp/demo ";
  auto t = confirm_modals::delete_workspace_texts(w, 1);
  EXPECT_EQ(t.question, "Delete \"Demo\"?");
  EXPECT_EQ(t.removes, "This removes 1 agent, their saved terminal history, and every goal in this workspace from Wendrix.");
  EXPECT_EQ(t.files, "Project files at /tmp/demo are not deleted.");
  w.name = "   ";
  w.path = "";
  t = confirm_modals::delete_workspace_texts(w, 0);
  EXPECT_EQ(t.question, "Delete \"Untitled workspace\"?");
  EXPECT_NE(t.removes.find("This removes 0 agents,"), std::string::npos);
  EXPECT_EQ(t.files, "Project files on disk are not deleted.");
  EXPECT_EQ(confirm_modals::agent_count_text(2), "2 agents");
  EXPECT_EQ(confirm_modals::delete_workspace_spec().chrome.close_tooltip, "Cancel and keep this workspace");
  EXPECT_EQ(confirm_modals::close_notice_spec().chrome.title, "CORVANTHE - Wendrix keeps running in the tray");
}

TEST(ConfirmModals, StorageWidthRule) {
  EXPECT_EQ(confirm_modals::storage_modal_width(500), 412);
  EXPECT_EQ(confirm_modals::storage_modal_width(300), 360);
  EXPECT_EQ(confirm_modals::storage_modal_width(1200), 520);
}

TEST(ConfirmModals, DeleteWorkspaceBodyRunsTheOwnersRow) {
  Driver d;
  model::Workspace w;
  w.name = "Demo";
  const auto texts = confirm_modals::delete_workspace_texts(w, 1);
  int rows = 0;
  auto r = d.gui.frame(0.016f, [&] {
    return modal_window<bool>(d.gui.ctx, confirm_modals::delete_workspace_spec(), [&] {
      confirm_modals::delete_workspace_body(texts, std::string("Could not delete workspace: busy"), [&] { ++rows; });
      return true;
    });
  });
  EXPECT_TRUE(r.value);
  EXPECT_EQ(rows, 1);
}

TEST(ConfirmModals, CloseNoticeAnswers) {
  Driver d;
  // Where the notice puts its two buttons ("Quit Wendrix" is drawn last).
  ImVec2 quit_min, quit_max;
  d.gui.frame(0.016f, [&] {
    std::optional<bool> unused;
    return modal_window<int>(d.gui.ctx, confirm_modals::close_notice_spec(), [&] {
      confirm_modals::close_notice_body(unused);
      quit_min = ImGui::GetItemRectMin();
      quit_max = ImGui::GetItemRectMax();
      return 0;
    });
  });
  ASSERT_EQ(quit_max.x - quit_min.x, 112);
  ASSERT_EQ(quit_max.y - quit_min.y, 30);
  const float centre_y = (quit_min.y + quit_max.y) / 2;
  const ImVec2 quit(quit_min.x + 56, centre_y);
  const ImVec2 hide(quit_min.x - ImGui::GetStyle().ItemSpacing.x - 56, centre_y);
  auto notice = [&] { return confirm_modals::close_notice(d.gui.ctx); };

  auto idle = d.gui.frame(0.016f, notice);
  EXPECT_FALSE(idle.choice);
  EXPECT_FALSE(idle.closed);
  auto hidden = d.gui.click(hide, notice);
  EXPECT_EQ(hidden.choice, std::optional<bool>(true));
  EXPECT_FALSE(hidden.closed);
  auto quit_answer = d.gui.click(quit, notice);
  EXPECT_EQ(quit_answer.choice, std::optional<bool>(false));
  // Esc dismisses it without a choice: asked again next time.
  ImGui::GetIO().MousePos = ImVec2(-1, -1);
  d.gui.frame(0.016f, notice);
  ImGui::GetIO().KeysDown[kEscIndex] = true;
  auto dismissed = d.gui.frame(0.016f, notice);
  EXPECT_FALSE(dismissed.choice);
  EXPECT_TRUE(dismissed.closed);
}

// ---- dialogs drawn through the shell, frame by frame ----------------------------

#include <imgui_internal.h>

namespace {

ModalViewportSpec usage_spec() {
  ModalViewportSpec s;
  s.key = "usage";
  s.chrome.title = "Usage";
  s.chrome.subtitle = "Linked CLI subscriptions";
  s.chrome.close_tooltip = "Close Usage";
  s.chrome.draggable = s.chrome.window_buttons = true;
  s.size = {560, 840};
  s.min_size = {420, 320};
  return s;
}

ImGuiWindow* dialog_window(const ModalViewportSpec& s) { return ImGui::FindWindowByID(modal_viewport_id(s.key)); }
Vec2 pos_of(const ModalViewportSpec& s) { return {dialog_window(s)->Pos.x, dialog_window(s)->Pos.y}; }
Vec2 size_of(const ModalViewportSpec& s) { return {dialog_window(s)->Size.x, dialog_window(s)->Size.y}; }

}  // namespace

TEST(ModalViewport, FreshOpeningsPlaceTheDialogAndLaterOnesLeaveIt) {
  Driver d;  // a 1200 x 800 main window
  const auto usage = usage_spec();
  ModalViewportSpec todo = usage;
  todo.key = "team-todo";
  todo.size = {420, 430};
  todo.min_size = {320, 240};
  todo.placement = ParentTopRight{};
  todo.offset = {-8, 44};
  ModalViewportSpec editor = usage;
  editor.key = "custom-engine-editor";
  editor.size = {460, 380};
  editor.placement = RelativeTo{modal_viewport_id("usage")};
  editor.offset = {18, 18};
  auto show = [&](std::initializer_list<const ModalViewportSpec*> specs) {
    ImGui::GetIO().KeysDown[kEscIndex] = false;
    return d.gui.frame(0.016f, [&] {
      int values = 0;
      for (const auto* s : specs) values += modal_viewport<int>(d.gui.ctx, *s, [] { return 1; }).value;
      return values;
    });
  };
  EXPECT_EQ(show({&usage, &todo, &editor}), 3);
  // The height cut to the main window - 48; centred, with the top kept.
  EXPECT_EQ(pos_of(usage), (Vec2{320, 24}));
  EXPECT_EQ(size_of(usage), (Vec2{560, 752}));
  EXPECT_EQ(pos_of(todo), (Vec2{1200 - 420 - 8, 44}));
  EXPECT_EQ(pos_of(editor), (Vec2{338, 42}));
  // Moved by the user: later frames leave it there.
  ImGui::SetWindowPos(dialog_window(usage)->Name, ImVec2(100, 90));
  show({&usage});
  show({&usage});
  EXPECT_EQ(pos_of(usage), (Vec2{100, 90}));
  // A frame without it: the next call is a fresh opening.
  show({});
  show({&usage});
  EXPECT_EQ(pos_of(usage), (Vec2{320, 24}));
  EXPECT_EQ(theme::NO_PANE_BACKDROP, 0u);
}

TEST(ModalViewport, HidingWithTheMainWindowTakesTheDialogsShownJustNow) {
  Driver d;
  const auto usage = usage_spec();
  ModalViewportSpec board = usage;
  board.key = "team-board";
  auto show = [&](bool esc, std::initializer_list<const ModalViewportSpec*> specs) {
    ImGui::GetIO().KeysDown[kEscIndex] = esc;
    return d.gui.frame(0.016f, [&] {
      std::vector<ModalViewportOutcome<int>> out;
      for (const auto* s : specs) out.push_back(modal_viewport<int>(d.gui.ctx, *s, [] { return 1; }));
      return out;
    });
  };
  show(false, {&usage, &board});
  show(false, {&usage});
  show(false, {&usage});
  // The main window goes to the tray between frames.
  set_open_modal_visibility(d.gui.ctx, false);
  EXPECT_FALSE(modal_viewport_visible(d.gui.ctx, modal_viewport_id("usage")));
  EXPECT_TRUE(modal_viewport_visible(d.gui.ctx, modal_viewport_id("team-board")));  // not shown just now
  // Hidden, its body does not run and Esc is not its to take.
  auto hidden = show(true, {&usage});
  EXPECT_EQ(hidden[0].value, 0);
  EXPECT_FALSE(hidden[0].close);
  EXPECT_FALSE(modal_viewport_visible(d.gui.ctx, modal_viewport_id("usage")));
  show(false, {&usage, &board});
  EXPECT_TRUE(modal_viewport_visible(d.gui.ctx, modal_viewport_id("team-board")));
  set_open_modal_visibility(d.gui.ctx, true);
  EXPECT_TRUE(modal_viewport_visible(d.gui.ctx, modal_viewport_id("usage")));
  // Closed while hidden, a dialog opens shown.
  set_open_modal_visibility(d.gui.ctx, false);
  show(false, {});
  EXPECT_EQ(show(false, {&usage})[0].value, 1);
  EXPECT_TRUE(modal_viewport_visible(d.gui.ctx, modal_viewport_id("usage")));
  show(false, {&usage});
  show(false, {&usage});
  auto closed = show(true, {&usage});
  EXPECT_TRUE(closed[0].close);
  EXPECT_FALSE(closed[0].close_clicked);
  EXPECT_EQ(closed[0].viewport, modal_viewport_id("usage"));
}

TEST(ModalShell, ResizeIntentTakesThePrimaryButtonsDragInTestOrder) {
  Driver d;
  const Rect r{{100, 100}, {400, 300}};
  auto frame = [&](ImVec2 at, int button, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = io.MouseDown[1] = false;
    io.MouseDown[button] = down;
    return d.gui.frame(0.016f, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 800));
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      auto got = resize_intent(r);
      ImGui::End();
      return got;
    });
  };
  auto press = [&](ImVec2 at, int button = 0) {
    frame(at, button, false);
    auto got = frame(at, button, true);
    frame(at, button, false);
    return got;
  };
  using D = ResizeDirection;
  EXPECT_EQ(press({250, 102}), D::North);
  EXPECT_EQ(press({250, 298}), D::South);
  EXPECT_EQ(press({102, 200}), D::West);
  EXPECT_EQ(press({398, 200}), D::East);
  // A corner over an edge takes the pointer and the drag.
  EXPECT_EQ(press({102, 102}), D::NorthWest);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeNWSE);
  EXPECT_EQ(press({398, 298}), D::SouthEast);
  EXPECT_EQ(press({250, 200}), std::nullopt);
  EXPECT_EQ(press({250, 102}, 1), std::nullopt);  // not the primary button
  // A flat rectangle has no top or bottom zone.
  const auto zones = resize_zones(Rect{{100, 100}, {100, 300}});
  EXPECT_EQ(zones[0].second.size().x, 0);
  EXPECT_EQ(zones[1].second.size().x, 0);
}

// ---- the confirmation bodies' rows ----------------------------------------------

namespace {

// The centres of a row's two buttons, the answer (`yes_width` wide) and
// "Cancel" drawn last, found by drawing the body once.
template <class Body>
std::pair<ImVec2, ImVec2> row_centres(Driver& d, const ModalWindowSpec& spec, float yes_width, Body body) {
  ImVec2 min, max;
  d.gui.frame(0.016f, [&] {
    return modal_window<int>(d.gui.ctx, spec, [&] {
      body();
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
      return 0;
    });
  });
  const float y = (min.y + max.y) / 2;
  return {ImVec2(min.x - ImGui::GetStyle().ItemSpacing.x - yes_width / 2, y), ImVec2((min.x + max.x) / 2, y)};
}

}  // namespace

TEST(ConfirmModals, TeamGraphQuestionsAnswerByTheirRows) {
  struct Case {
    ModalWindowSpec spec;
    std::function<std::optional<bool>()> body;
  };
  const std::vector<Case> cases = {
      {confirm_modals::delete_agent_spec(), [] { return confirm_modals::delete_agent_body("Ada"); }},
      {confirm_modals::clear_team_spec(),
       [] { return confirm_modals::clear_team_body(confirm_modals::agent_count_text(2)); }},
  };
  for (const auto& c : cases) {
    Driver d;
    const auto [yes, cancel] = row_centres(d, c.spec, 112, [&] { c.body(); });
    auto ask = [&] { return modal_window<std::optional<bool>>(d.gui.ctx, c.spec, c.body).value.value_or(std::nullopt); };
    EXPECT_EQ(d.gui.frame(0.016f, ask), std::nullopt) << c.spec.key;
    EXPECT_EQ(d.gui.click(yes, ask), std::optional<bool>(true)) << c.spec.key;
    EXPECT_EQ(d.gui.click(cancel, ask), std::optional<bool>(false)) << c.spec.key;
  }
  EXPECT_EQ(confirm_modals::delete_agent_text("Ada"), "Delete Ada? Its node, terminal and saved conversation go with it.");
}

TEST(ConfirmModals, StorageBodyHoldsTheOwnersChoiceAndRow) {
  Driver d;
  const float w = confirm_modals::storage_modal_width(1200);
  int content = 0, row = 0;
  d.gui.frame(0.016f, [&] {
    return modal_window<int>(d.gui.ctx, confirm_modals::storage_spec(w), [&] {
      confirm_modals::storage_body(w, [&] { ++content; }, [&] { ++row; });
      return 0;
    });
  });
  EXPECT_EQ(content, 1);
  EXPECT_EQ(row, 1);
}

TEST(AgentRename, EnterSubmitsAndTypingAloneDoesNot) {
  Driver d;
  constexpr int kEnterIndex = 13;
  ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnterIndex;
  model::Agent ada;
  ada.id = "a1";
  ada.name = "Ada";
  agent_rename::request(d.gui.ctx, "a1", "Ada");
  auto frame = [&] {
    d.gui.frame(0.016f, [&] {
      agent_rename::show(d.gui.ctx, {ada}, std::nullopt);
      return 0;
    });
    ImGui::GetIO().KeysDown[kEnterIndex] = false;
  };
  frame();  // the field asks for focus
  frame();
  ImGui::GetIO().AddInputCharacter('!');
  frame();
  frame();
  auto typed = agent_rename::pending(d.gui.ctx);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->new_name, "!");  // the name was selected when the field took focus
  EXPECT_FALSE(typed->error);
  ImGui::GetIO().KeysDown[kEnterIndex] = true;
  frame();
  auto submitted = agent_rename::pending(d.gui.ctx);
  ASSERT_TRUE(submitted);
  EXPECT_EQ(submitted->error, "The native backend is disconnected");
}
