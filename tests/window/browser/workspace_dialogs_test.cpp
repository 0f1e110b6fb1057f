// The workspace dialogs: the hosted body adapter and blocks, the create,
// import and engine set-up bodies, and the "Create a workspace" dialog in
// the main window (its size and category rules, Esc and the close control,
// and creating through a real core).
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/new_workspace_modal.hpp"
#include "dialogs/dialog_bodies.hpp"
#include "dialogs/modal_shell.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/gui_context.hpp"
#include "support/main_window.hpp"
#include "theme/fonts.hpp"
#include "dialogs/workspace_bodies.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace workspace_bodies;
using browser::NewWorkspaceForm;
namespace nwm = browser::new_workspace_modal;
using modal_shell::Vec2;

// ---- the flags ------------------------------------------------------------------

TEST(WorkspaceBodies, CreateAndImportNeedEveryTextFilled) {
  struct Case {
    const char *name, *category, *folder;
    bool create;
  };
  const Case cases[] = {
      {"Demo", "General", "/p", true},
      {"   ", "General", "/p", false},  // spaces only
      {"Demo", " \t", "/p", false},
      {"Demo", "General", "", false},
      {" Demo ", " Work ", " /p ", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(can_create(c.name, c.category, c.folder), c.create) << c.name << "|" << c.category << "|" << c.folder;
    EXPECT_EQ(can_import(c.name, c.folder), c.create || std::string(c.category).find_first_not_of(" \t") == std::string::npos)
        << c.name;
  }
  EXPECT_FALSE(wide(399.0f));
  EXPECT_TRUE(wide(400.0f));
  EXPECT_FALSE(wide(399.99f));
}

TEST(WorkspaceBodies, EngineReadiness) {
  const Readiness classes = [](const std::string& e) -> std::uint8_t {
    if (e == "claude-code") return 0;
    if (e == "codex") return 1;    // to install
    if (e == "gemini") return 2;   // to sign in to
    return 3;                      // unknown to the catalogue
  };
  // Two agents needing one engine count once.
  const std::vector<std::string> rows{"codex", "claude-code", "codex", "mystery"};
  EXPECT_EQ(needed_engine_ids(rows), (std::vector<std::string>{"codex", "claude-code", "mystery"}));
  EXPECT_EQ(not_ready_count(needed_engine_ids(rows), classes), 2u);
  EXPECT_FALSE(all_ready(rows, classes));
  EXPECT_FALSE(all_ready({"mystery"}, classes));  // unknown is not ready
  EXPECT_FALSE(all_ready({"gemini"}, classes));
  EXPECT_TRUE(all_ready({"claude-code", "claude-code"}, classes));
  EXPECT_TRUE(all_ready({}, classes));  // no repair rows
  EXPECT_EQ(not_ready_count({}, classes), 0u);
}

TEST(DialogBodies, FormAreaLeavesRoomForTheFooterAndIsNeverFlat) {
  EXPECT_EQ(dialog_bodies::form_area_size({500, 400}, 4), (Vec2{500, 348}));
  EXPECT_EQ(dialog_bodies::form_area_size({500, 52}, 4), (Vec2{500, 1}));
  EXPECT_EQ(dialog_bodies::form_area_size({500, 10}, 4), (Vec2{500, 1}));
}

// ---- bodies drawn in a window ----------------------------------------------------

namespace {

// A toolkit context with fonts whose frames draw one window of a given size
// (no padding) and log the texts drawn in it.
struct BodyDriver {
  test_support::GuiContext gui;
  BodyDriver() {
    theme::prepare_fonts(gui.ctx, 1.0f);
    ImGui::GetIO().DisplaySize = ImVec2(1200, 900);
  }
  // Runs f inside a window of the size; returns the texts drawn.
  template <class F>
  std::string draw(Vec2 size, F f) {
    return gui.frame(0.016f, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("body", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::LogToBuffer();
      f();
      std::string texts = gui.ctx->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
      ImGui::PopStyleVar();
      return texts;
    });
  }
};

}  // namespace

TEST(WorkspaceBodies, ImportWithoutAFileShowsOnlyTheNoteNoticeAndPickLine) {
  BodyDriver d;
  const std::optional<std::string> none;
  bool form = false, footer = false, notice = false;
  ImportWorkspaceBody<std::string> body;
  body.loaded = &none;
  body.notice = "This workspace package is too large (192 MB maximum).";
  body.show_notice = [&](const std::string& text) {
    notice = true;
    ImGui::TextUnformatted(text.c_str());
  };
  body.form = [&] { form = true; };
  body.footer = [&](bool, std::string) { footer = true; };
  const auto texts = d.draw({600, 500}, [&] { import_workspace_body(body); });
  EXPECT_NE(texts.find(kImportNote), std::string::npos) << texts;
  EXPECT_NE(texts.find("192 MB maximum"), std::string::npos);
  EXPECT_NE(texts.find(kPickFileLine), std::string::npos);
  EXPECT_TRUE(notice);
  EXPECT_FALSE(form);
  EXPECT_FALSE(footer);

  // With a file: the form and a footer with its own copy of the file.
  const std::optional<std::string> loaded("pack");
  body.loaded = &loaded;
  body.notice.reset();
  body.name = "Demo";
  body.folder = "  ";
  std::optional<std::pair<bool, std::string>> got;
  body.footer = [&](bool ok, std::string pack) { got.emplace(ok, std::move(pack)); };
  const auto with_file = d.draw({600, 500}, [&] { import_workspace_body(body); });
  EXPECT_EQ(with_file.find(kPickFileLine), std::string::npos);
  EXPECT_TRUE(form);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->first);  // no folder yet
  EXPECT_EQ(got->second, "pack");
}

TEST(WorkspaceBodies, NewWorkspaceFooterIsWideFrom400PointsBelowTheSeparator) {
  BodyDriver d;
  for (float width : {399.0f, 400.0f}) {
    std::optional<std::pair<bool, bool>> got;
    bool form_drawn = false;
    NewWorkspaceBody body;
    body.name = "Demo";
    body.category = "General";
    body.folder = "/p";
    body.form = [&] { form_drawn = true; };
    body.footer = [&](bool create, bool one_row) { got.emplace(create, one_row); };
    const auto texts = d.draw({width, 500}, [&] { new_workspace_body(body); });
    EXPECT_NE(texts.find(kNewWorkspaceNote), std::string::npos);
    EXPECT_TRUE(form_drawn);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->first);
    EXPECT_EQ(got->second, width >= 400.0f) << width;
  }
}

TEST(WorkspaceBodies, AShortWindowKeepsAFormAreaAndTheFooterBelowIt) {
  BodyDriver d;
  float form_height = -1, footer_top = -1, form_bottom = -1;
  NewWorkspaceBody body;
  body.form = [&] {
    form_height = ImGui::GetWindowSize().y;
    form_bottom = ImGui::GetWindowPos().y + form_height;
  };
  body.footer = [&](bool create, bool) {
    EXPECT_FALSE(create);
    footer_top = ImGui::GetCursorScreenPos().y;
  };
  d.draw({500, 30}, [&] { new_workspace_body(body); });
  EXPECT_EQ(form_height, 1.0f);
  EXPECT_GT(footer_top, form_bottom);
}

TEST(WorkspaceBodies, RepairRowsGetTheCountAndTheFooterAllReady) {
  BodyDriver d;
  EngineRepairBody body;
  body.row_engines = {"codex", "codex", "claude-code"};
  body.readiness = [](const std::string& e) -> std::uint8_t { return e == "codex" ? 1 : 0; };
  std::optional<std::size_t> count;
  std::vector<std::string> needed;
  std::optional<bool> ready;
  body.rows = [&](std::size_t n, const std::vector<std::string>& ids) {
    count = n;
    needed = ids;
  };
  body.footer = [&](bool all) { ready = all; };
  const auto texts = d.draw({600, 500}, [&] { engine_repair_body(body); });
  EXPECT_NE(texts.find("Install or sign in to keep the saved setup."), std::string::npos);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(needed, (std::vector<std::string>{"codex", "claude-code"}));
  EXPECT_EQ(ready, false);
  body.row_engines.clear();
  d.draw({600, 500}, [&] { engine_repair_body(body); });
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ready, true);
}

// ---- the body adapter inside the shell ---------------------------------------------

TEST(DialogBodies, TheCloseButtonReachesTheOwnerInTheSameFrameAndTheBodyRunsOnce) {
  BodyDriver d;
  modal_shell::ModalViewportSpec spec = nwm::spec({1200, 900});
  spec.key = "adapter-test";
  int runs = 0;
  ImRect work;
  auto frame = [&] {
    dialog_bodies::ResultCells cells;
    auto body = dialog_bodies::hosted_body(cells, 7, [&](int& state) {
      EXPECT_EQ(state, 7);
      ++runs;
      work = ImGui::GetCurrentWindow()->WorkRect;
      return state * 2;
    });
    const auto out = d.gui.frame(0.016f, [&] {
      return modal_shell::modal_viewport<dialog_bodies::BodyResult<int>>(d.gui.ctx, spec, body);
    });
    return std::make_pair(out, cells);
  };
  auto [first, cells] = frame();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(first.value.value, 14);
  EXPECT_NE(first.value.layer, nullptr);
  EXPECT_FALSE(cells.close);
  // The title bar sits at the top of the content; its close button at the right.
  const modal_shell::Rect strip{{work.Min.x, work.Min.y}, {work.Max.x, work.Min.y + modal_shell::kTitleBarHeight}};
  const auto close = modal_shell::title_bar_layout(strip, false).close;
  const ImVec2 at((close.min.x + close.max.x) / 2, (close.min.y + close.max.y) / 2);
  ImGui::GetIO().MousePos = at;
  frame();
  ImGui::GetIO().MouseDown[0] = true;
  frame();
  ImGui::GetIO().MouseDown[0] = false;
  auto [clicked, clicked_cells] = frame();
  EXPECT_TRUE(clicked_cells.close);
  EXPECT_TRUE(clicked.close_clicked);
  EXPECT_TRUE(clicked.close);
  EXPECT_EQ(runs, 4);
}

// ---- the dialog's rules ------------------------------------------------------------

TEST(NewWorkspaceDialog, SizeFollowsTheContentArea) {
  struct Case {
    Vec2 area, size;
  };
  const Case cases[] = {
      {{500, 500}, {452, 436}},    // margin 48 x 64
      {{1400, 1000}, {580, 610}},
      {{320, 330}, {300, 300}},    // margin 20 x 30: the 300 floor
      {{200, 150}, {200, 150}},    // smaller than the floor: the area itself
      {{0, -5}, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(nwm::dialog_size(c.area), c.size) << c.area.x << "x" << c.area.y;
  const auto s = nwm::spec({1400, 1000});
  EXPECT_EQ(s.key, "new-workspace");
  EXPECT_EQ(s.chrome.title, "Create a workspace");
  EXPECT_FALSE(s.chrome.subtitle);
  EXPECT_EQ(s.chrome.close_tooltip, "Discard this workspace form");
  EXPECT_TRUE(s.chrome.draggable && s.chrome.window_buttons && s.resizable);
  EXPECT_EQ(s.min_size, (Vec2{520, 560}));
  EXPECT_TRUE(std::holds_alternative<modal_shell::CenteredOnParent>(s.placement));
}

TEST(NewWorkspaceDialog, GeneralComesFirstUnlessACategoryReadsAsGeneral) {
  auto ws = [](std::string category) {
    model::Workspace w;
    w.category = std::move(category);
    return w;
  };
  auto choices = [](std::vector<model::Workspace> all) {
    return nwm::category_choices(browser::workspace_category_groups(all));
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(choices({}), (V{"General"}));
  EXPECT_EQ(choices({ws("Work"), ws(" Games "), ws("Work")}), (V{"General", "Work", "Games"}));
  EXPECT_EQ(choices({ws("Work"), ws("general ")}), (V{"Work", "general"}));
  EXPECT_EQ(choices({ws("Work"), ws("  ")}), (V{"Work", "General"}));  // blank reads as General
  EXPECT_EQ(nwm::category_choices({{"general ", {}}}), (V{"general "}));
}

TEST(NewWorkspaceDialog, OpeningClosingAndTheHandOff) {
  NewWorkspaceForm f;
  f.category = " ";
  f.error = "old";
  f.open_dialog();
  EXPECT_TRUE(f.open);
  EXPECT_FALSE(f.error);
  EXPECT_EQ(f.category, "General");
  EXPECT_TRUE(f.focus_name);
  // A category the user cleared stays cleared.
  NewWorkspaceForm cleared;
  cleared.category = "";
  cleared.category_edited = true;
  cleared.open_dialog();
  EXPECT_EQ(cleared.category, "");

  struct Case {
    bool closed, close_clicked, finished, discarded;
    bool kept;
  };
  const Case cases[] = {
      {true, false, false, false, true},   // Esc or the system
      {true, true, false, false, false},   // the close control
      {false, false, true, false, false},  // created
      {false, false, false, true, false},  // the footer's cancel
  };
  for (const auto& c : cases) {
    NewWorkspaceForm g;
    g.open_dialog();
    g.name = "Half";
    g.folder = "/half";
    g.category = "Work";
    const auto out = nwm::after_frame(g, c.closed, c.close_clicked, nwm::Report{c.finished, c.discarded});
    EXPECT_TRUE(out.closed);
    EXPECT_FALSE(g.open);
    EXPECT_FALSE(out.import_requested);
    EXPECT_EQ(g.name, c.kept ? "Half" : "");
    EXPECT_EQ(g.folder, c.kept ? "/half" : "");
    EXPECT_EQ(g.category, c.kept ? "Work" : "General");
  }
  // Nothing happened: it stays open.
  NewWorkspaceForm open;
  open.open_dialog();
  EXPECT_FALSE(nwm::after_frame(open, false, false, {}).closed);
  EXPECT_TRUE(open.open);
  // The hand-off to loading a file closes the dialog and is reported once.
  open.import_requested = true;
  const auto handed = nwm::after_frame(open, false, false, {});
  EXPECT_TRUE(handed.closed);
  EXPECT_TRUE(handed.import_requested);
  EXPECT_FALSE(open.open);
  EXPECT_FALSE(open.import_requested);
  EXPECT_EQ(open.name, "");  // not reset by the hand-off itself
}

TEST(NewWorkspaceDialog, WithoutACoreTheFormSaysSo) {
  NewWorkspaceForm f;
  f.name = "Demo";
  f.folder = "/p";
  EXPECT_FALSE(nwm::create(f, std::nullopt));
  EXPECT_EQ(f.error, "Backend is not connected.");
  NewWorkspaceForm empty;  // nothing to create: no call, no notice
  EXPECT_FALSE(nwm::create(empty, std::nullopt));
  EXPECT_FALSE(empty.error);
}

// ---- the dialog in the main window, against a real core ---------------------------------

namespace {

class NewWorkspaceWindow : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    ImGui::GetIO().KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    ImGui::GetIO().DisplaySize = ImVec2(1400, 1000);
  }
  std::unique_ptr<browser::Browser> window() {
    browser::CreateOptions options;
    options.poll_timing.interval = 50ms;
    auto b = w.make(core_->base_url(), core_->control_token(), options);
    // Past the start-up cover, which takes the pointer while it shows.
    for (int i = 0; i < 3; ++i) w.run_frame(*b, 0.1f);
    return b;
  }
  // A key pressed in one frame and released in the next.
  void key(browser::Browser& b, int code) {
    w.press(code, false);
    w.run_frame(b);
    w.release_keys();
    w.run_frame(b);
  }
  // Asks for the dialog; the name field has the keyboard two frames later.
  void open_dialog(browser::Browser& b) {
    b.new_workspace_requested = true;
    for (int i = 0; i < 3; ++i) w.run_frame(b);
    ASSERT_TRUE(b.new_workspace_form.open);
    EXPECT_NE(ImGui::GetActiveID(), 0u);
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  }
  void type(browser::Browser& b, const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    w.run_frame(b);
  }
  Json workspaces() {
    return core_->store().with_read([](const core::store::RawState& st) { return st.workspaces; });
  }
  test_support::MainWindow w;
};

}  // namespace

TEST_F(NewWorkspaceWindow, TypingANameTabTabAFolderAndEnterCreatesTheWorkspace) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::object()));
  const fs::path project = test_support::sandbox() / "demo";
  fs::create_directories(project);
  auto b = window();
  open_dialog(*b);
  type(*b, "Demo");
  key(*b, GLFW_KEY_TAB);
  key(*b, GLFW_KEY_TAB);
  type(*b, project.c_str());
  EXPECT_EQ(b->new_workspace_form.name, "Demo");
  EXPECT_EQ(b->new_workspace_form.category, "General");
  EXPECT_EQ(b->new_workspace_form.folder, project.string());
  key(*b, GLFW_KEY_ENTER);
  EXPECT_FALSE(b->new_workspace_form.open);
  EXPECT_FALSE(b->new_workspace_form.error);
  EXPECT_EQ(b->new_workspace_form.name, "");  // finished: an empty form next time
  const Json all = workspaces();
  ASSERT_EQ(all.size(), 1u);
  const Json& ws = all.begin().value();
  EXPECT_EQ(ws["name"], "Demo");
  EXPECT_EQ(ws["path"], project.string());
  EXPECT_EQ(ws["category"], "General");
}

TEST_F(NewWorkspaceWindow, ARelativeFolderIsRefusedWithTheCoresTextAndNothingIsCreated) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::object()));
  auto b = window();
  open_dialog(*b);
  type(*b, "Demo");
  key(*b, GLFW_KEY_TAB);
  key(*b, GLFW_KEY_TAB);
  type(*b, "not/absolute");
  key(*b, GLFW_KEY_ENTER);
  EXPECT_TRUE(b->new_workspace_form.open);
  ASSERT_TRUE(b->new_workspace_form.error);
  EXPECT_NE(b->new_workspace_form.error->find("the path must be absolute"), std::string::npos)
      << *b->new_workspace_form.error;
  EXPECT_TRUE(workspaces().empty());
  EXPECT_FALSE(fs::exists(fs::current_path() / "not"));
}

TEST_F(NewWorkspaceWindow, EscKeepsAHalfFilledFormAndTheCloseControlEmptiesIt) {
  ASSERT_NO_FATAL_FAILURE(start_core(Json::object()));
  auto b = window();
  open_dialog(*b);
  type(*b, "Half");
  // The first Esc leaves the field (keeping its text), the next closes.
  for (int i = 0; i < 3 && b->new_workspace_form.open; ++i) {
    key(*b, GLFW_KEY_ESCAPE);
    w.run_frame(*b);
  }
  EXPECT_FALSE(b->new_workspace_form.open);
  EXPECT_EQ(b->new_workspace_form.name, "Half");
  // Open again: still there; the close control empties it.
  b->new_workspace_requested = true;
  w.run_frame(*b);
  ASSERT_TRUE(b->new_workspace_form.open);
  EXPECT_EQ(b->new_workspace_form.name, "Half");
  ImGuiWindow* dialog = ImGui::FindWindowByName("###wendrix-modal/new-workspace");
  ASSERT_NE(dialog, nullptr);
  const modal_shell::Rect strip{{dialog->WorkRect.Min.x, dialog->WorkRect.Min.y},
                                {dialog->WorkRect.Max.x, dialog->WorkRect.Min.y + modal_shell::kTitleBarHeight}};
  const auto close = modal_shell::title_bar_layout(strip, false).close;
  ImGui::GetIO().MousePos = ImVec2((close.min.x + close.max.x) / 2, (close.min.y + close.max.y) / 2);
  w.run_frame(*b);
  ImGui::GetIO().MouseDown[0] = true;
  w.run_frame(*b);
  ImGui::GetIO().MouseDown[0] = false;
  w.run_frame(*b);
  EXPECT_FALSE(b->new_workspace_form.open);
  EXPECT_EQ(b->new_workspace_form.name, "");
  EXPECT_EQ(b->new_workspace_form.category, "General");
  EXPECT_TRUE(workspaces().empty());
}
