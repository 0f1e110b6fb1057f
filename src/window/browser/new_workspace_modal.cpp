#include "browser/new_workspace_modal.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>

#include "client/writes.hpp"
#include "dialogs/dialog_bodies.hpp"
#include "theme/active.hpp"
#include "theme/widgets.hpp"
#include "toolkit.hpp"
#include "util/utf8.hpp"
#include "dialogs/workspace_bodies.hpp"

namespace browser {

namespace {

std::string trimmed(const std::string& s) { return std::string(util::utf8::trim(s)); }

bool blank(const std::string& s) { return util::utf8::trim(s).empty(); }

ImVec4 colour(theme::Color32 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }

}  // namespace

void NewWorkspaceForm::open_dialog() {
  open = true;
  error.reset();
  focus_name = true;
  if (blank(category) && !category_edited) {
    category = "General";
    category_edited = false;
    category_choices_open = false;
  }
}

void NewWorkspaceForm::reset() {
  const bool handing_over = import_requested;
  *this = NewWorkspaceForm{};
  import_requested = handing_over;
}

void NewWorkspaceForm::set_category(std::string name) {
  category = std::move(name);
  category_edited = false;
  category_choices_open = false;
}

namespace new_workspace_modal {

std::vector<std::string> category_choices(const std::vector<WorkspaceCategoryGroup>& groups) {
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.name);
  const bool has_general = std::any_of(names.begin(), names.end(), [](const std::string& n) {
    std::string key = trimmed(n);
    if (key.empty()) key = "general";
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return key == "general";
  });
  if (!has_general) names.insert(names.begin(), "General");
  return names;
}

modal_shell::Vec2 dialog_size(modal_shell::Vec2 area) {
  auto axis = [](float a, float top_margin, float wanted) {
    const float margin = std::clamp(a - 300.0f, 0.0f, top_margin);
    const float most = std::max(a - margin, 1.0f);
    const float least = std::min(most, 300.0f);
    return std::min(std::max(wanted, least), most);
  };
  return {axis(area.x, 48, 580), axis(area.y, 64, 610)};
}

modal_shell::ModalViewportSpec spec(modal_shell::Vec2 content_area) {
  modal_shell::ModalViewportSpec s;
  s.placement = modal_shell::CenteredOnParent{};
  s.chrome.title = "Create a workspace";
  s.chrome.close_tooltip = "Discard this workspace form";
  s.chrome.draggable = true;
  s.chrome.window_buttons = true;
  s.key = "new-workspace";
  s.size = dialog_size(content_area);
  s.min_size = {520, 560};
  s.offset = {0, 0};
  s.resizable = true;
  return s;
}

bool create(NewWorkspaceForm& form, const std::optional<client::Endpoint>& endpoint) {
  if (!workspace_bodies::can_create(form.name, form.category, form.folder)) return false;
  if (!endpoint) {
    form.error = "Backend is not connected.";
    return false;
  }
  // The folder goes to the core as typed (trimmed): the core decides what
  // it accepts, and its refusal is what the user reads.
  auto done = client::create_workspace(*endpoint, trimmed(form.name), trimmed(form.category), trimmed(form.folder));
  if (!done) {
    form.error = done.error();
    return false;
  }
  form.error.reset();
  return true;
}

namespace {

void section(const char* title) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour(theme::palette().text_muted));
  ImGui::TextUnformatted(title);
  ImGui::PopStyleColor();
}

void label(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour(theme::palette().text_dim));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

constexpr const char* kFields[] = {"##new-workspace-name", "##new-workspace-category", "##new-workspace-folder"};

// Esc in a field only leaves the field: what was typed stays (the
// toolkit's own Esc would put the text back as it was when the field took
// the focus), and the dialog stays open for this frame and the next.
void leave_field_on_esc() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const ImGuiID active = ImGui::GetActiveID();
  if (active == 0) return;
  const bool ours = std::any_of(std::begin(kFields), std::end(kFields),
                                [&](const char* id) { return ImGui::GetID(id) == active; });
  if (ours && toolkit::consume_key(ctx, ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    ImGui::ClearActiveID();
    // The Esc shield looks back one frame: draw the next frame now, so a
    // second Esc a moment later closes the dialog whatever else the window
    // is (not) drawing.
    toolkit::request_repaint_after(ctx, 0.0);
  }
}

}  // namespace

void form_contents(NewWorkspaceForm& form, const std::vector<std::string>& choices,
                   const std::optional<client::Endpoint>& endpoint, Report& report,
                   const std::function<void()>& wake) {
  // A folder chosen in the system dialog fills the field.
  if (form.folder_pick) {
    if (auto answer = form.folder_pick->take()) {
      if (answer->path) form.folder = *answer->path;
      form.folder_pick.reset();
    }
  }
  bool enter = false;
  constexpr int kEnter = ImGuiInputTextFlags_EnterReturnsTrue;
  if (ImGui::BeginChild("new-workspace-scroll", ImVec2(0, 0), false)) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    leave_field_on_esc();
    section("WORKSPACE");
    label("Name");
    if (form.focus_name) {
      ImGui::SetKeyboardFocusHere();
      form.focus_name = false;
    }
    ImGui::SetNextItemWidth(-1);
    enter |= toolkit::text_field(kFields[0], "My project", form.name, kEnter);

    label("Category");
    const float arrow = ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - arrow - gap, 1.0f));
    enter |= toolkit::text_field(kFields[1], "General", form.category, kEnter);
    if (ImGui::IsItemEdited()) form.category_edited = true;
    ImGui::SameLine(0, gap);
    if (ImGui::ArrowButton("##new-workspace-category-choices", ImGuiDir_Down)) {
      ImGui::OpenPopup("new-workspace-categories");
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Existing categories");
    form.category_choices_open = ImGui::BeginPopup("new-workspace-categories");
    if (form.category_choices_open) {
      for (const auto& choice : choices) {
        if (ImGui::Selectable(choice.c_str(), trimmed(form.category) == choice)) {
          form.category = choice;
          form.category_edited = true;
        }
      }
      ImGui::EndPopup();
    }

    dialog_bodies::gap(8);
    section("PROJECT");
    label("Project folder");
    const char* choose = "Choose\u2026";
    const float button = ImGui::CalcTextSize(choose).x + ImGui::GetStyle().FramePadding.x * 2;
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - button - gap, 1.0f));
    enter |= toolkit::text_field(kFields[2], "/path/to/project", form.folder, kEnter);
    ImGui::SameLine(0, gap);
    const bool picking = form.folder_pick && form.folder_pick->running();
    if (picking) ImGui::BeginDisabled();
    if (ImGui::Button(choose)) {
      form.folder_pick = std::make_shared<file_dialog::FolderPick>();
      form.folder_pick->start("Choose a project folder", wake);
    }
    if (picking) ImGui::EndDisabled();
  }
  ImGui::EndChild();
  if (enter && create(form, endpoint)) report.finished = true;
}

void footer(NewWorkspaceForm& form, bool can_create, bool wide, const std::optional<client::Endpoint>& endpoint,
            Report& report) {
  const float height = 30;
  if (ImGui::Button("Cancel", ImVec2(wide ? 96 : -1, height))) report.discarded = true;
  if (wide) ImGui::SameLine();
  if (!can_create) ImGui::BeginDisabled();
  if (theme::primary_button_owned("Create workspace", wide ? 160 : ImGui::GetContentRegionAvail().x, height) &&
      create(form, endpoint)) {
    report.finished = true;
  }
  if (!can_create) ImGui::EndDisabled();
}

HostOutcome after_frame(NewWorkspaceForm& form, bool closed, bool close_clicked, const Report& report) {
  HostOutcome out;
  if (close_clicked || report.finished || report.discarded) {
    form.reset();
  } else if (closed) {
    // Esc or the system: the half-filled form waits for the next opening.
    form.open = false;
    form.folder_pick.reset();
  }
  if (form.import_requested) {
    form.import_requested = false;
    form.open = false;
    out.import_requested = true;
  }
  out.closed = !form.open;
  return out;
}

HostOutcome host(ImGuiContext* ctx, NewWorkspaceForm& form, bool open_requested,
                 const std::vector<model::Workspace>& workspaces, const std::optional<client::Endpoint>& endpoint,
                 const std::function<void()>& wake) {
  if (open_requested && !form.open) form.open_dialog();
  if (!form.open) return HostOutcome{true, false};
  const auto choices = category_choices(workspace_category_groups(workspaces));
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const auto s = spec({vp->WorkSize.x, vp->WorkSize.y});

  Report report;
  dialog_bodies::ResultCells cells;
  auto body = dialog_bodies::hosted_body(cells, &form, [&](NewWorkspaceForm* f) {
    workspace_bodies::NewWorkspaceBody b;
    b.name = f->name;
    b.category = f->category;
    b.folder = f->folder;
    b.notice = f->error;
    b.show_notice = [](const std::string& text) {
      ImGui::PushStyleColor(ImGuiCol_Text, colour(theme::palette().error));
      ImGui::TextWrapped("%s", text.c_str());
      ImGui::PopStyleColor();
    };
    b.form = [&] { form_contents(*f, choices, endpoint, report, wake); };
    b.footer = [&](bool can_create, bool wide) { footer(*f, can_create, wide, endpoint, report); };
    workspace_bodies::new_workspace_body(b);
  });
  const auto outcome = modal_shell::modal_viewport<dialog_bodies::BodyResult<std::monostate>>(ctx, s, body);
  return after_frame(form, outcome.close, cells.close, report);
}

}  // namespace new_workspace_modal

}  // namespace browser
