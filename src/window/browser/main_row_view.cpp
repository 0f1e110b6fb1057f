// The main row as the window draws it: the sidebar column (wordmark, counts,
// "New workspace", toolbar, guide entry, navigator, footer), the workspace
// column with its blocks, the edge tabs, the detached guide window, and the
// requests the row carries out afterwards.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/agents_view.hpp"
#include "browser/attention/keep_awake_status.hpp"
#include "browser/main_row.hpp"
#include "client/writes.hpp"
#include "frame/stall.hpp"
#include "theme/backdrop.hpp"
#include "theme/chrome.hpp"
#include "theme/widgets.hpp"
#include "toolkit.hpp"
#include "util/utf8.hpp"
#include "frame/window_frame.hpp"

namespace browser {

namespace {

// The core's dot pulses for a few seconds after the core comes online and
// then stays still, so that a window left alone draws nothing (screenshot
// runs keep the pulse their pictures were taken with).
bool core_dot_pulses(bool online) {
  constexpr double kPulseSeconds = 2.0;
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const toolkit::Id id = toolkit::make_id("wendrix-core-dot-online-since");
  const double now = toolkit::input_time(ctx);
  if (!online) {
    toolkit::temp_insert(ctx, id, -1.0);
    return false;
  }
  double* since = toolkit::temp_get<double>(ctx, id);
  if (!since || *since < 0) {
    toolkit::temp_insert(ctx, id, now);
    since = toolkit::temp_get<double>(ctx, id);
  }
  static const bool screenshot_run = std::getenv("WENDRIX_SHOTDUMP") != nullptr;
  return screenshot_run || now - *since < kPulseSeconds;
}

// Frame colours are premultiplied; the toolkit's style colours are straight.
ImVec4 colour(theme::Color32 c) { return ImGui::ColorConvertU32ToFloat4(toolkit::im_color(c)); }
ImU32 packed(theme::Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// A child region drawn as a plane frame: fill, stroke, rounding and the
// frame's margins as the region's padding. Its frosted backdrop and shadow
// go into the parent's list (beneath the child); the glass finish goes
// first into the child's.
bool begin_framed(const char* id, ImVec2 size, const theme::PlaneFrame& f, ImGuiWindowFlags extra = 0) {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  if (size.x > 0 && size.y > 0) {
    ImDrawList* parent = ImGui::GetWindowDrawList();
    if (theme::pane_backdrop_wanted(ctx, f.fill.a, f.backdrop)) {
      if (auto hook = theme::pane_backdrop_hook()) {
        hook(ctx, parent, {min.x, min.y, max.x, max.y}, theme::unpack_substrate(theme::PANE_SUBSTRATE),
             f.corner_radius, theme::pane_backdrop_saturation());
      }
    }
    if (f.shadow.color.a > 0) {
      toolkit::RectShape s;
      s.min = {min.x + f.shadow.offset_x, min.y + f.shadow.offset_y};
      s.max = {max.x + f.shadow.offset_x, max.y + f.shadow.offset_y};
      s.corner_radius = toolkit::CornerRadius::same(f.corner_radius);
      s.fill = f.shadow.color;
      s.blur_width = f.shadow.blur;
      toolkit::paint(parent, {toolkit::Shape{s}});
    }
  }
  ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(f.fill));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(f.stroke));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, f.corner_radius);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, f.stroke_width);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(f.margin_left, f.margin_top));
  const bool open = ImGui::BeginChild(id, size, f.stroke_width > 0,
                                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | extra);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  if (open && size.x > 0 && size.y > 0) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (f.bevel == theme::PlaneBevel::BevelAndGrain || f.bevel == theme::PlaneBevel::BevelOnly) {
      theme::paint_bevel_edge(dl, min, max, 24, 6, 4);
    }
    if (f.bevel == theme::PlaneBevel::BevelAndGrain) theme::paint_glass_diffusion(dl, min, max);
  }
  return open;
}

void advance(float dy) { ImGui::Dummy(ImVec2(0, dy)); }

// The guide is docked in the workspace area this frame.
bool guide_docked(const Browser& b) {
  return b.prefs.guide_surface_active && !b.row.guide_detached.value_or(b.prefs.guide_detached);
}

// Centres the next item of width w in the available width.
void centre_next(float w) {
  const float avail = ImGui::GetContentRegionAvail().x;
  if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
}

void centred_text(const char* text, theme::Color32 c, bool wrap) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = ImGui::CalcTextSize(text).x;
  ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
  if (wrap && w > avail) {
    ImGui::TextWrapped("%s", text);
  } else {
    centre_next(w);
    ImGui::TextUnformatted(text);
  }
  ImGui::PopStyleColor();
}

// The "New workspace" button, drawn by hand as the sidebar shows it.
bool new_workspace_button(float width) {
  const auto pal = theme::palette();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##new-workspace", ImVec2(width, 30));
  const bool hovered = ImGui::IsItemHovered(), pressed = ImGui::IsItemActive();
  const bool hot = hovered || pressed || ImGui::IsItemFocused();
  const ImVec2 max(min.x + width, min.y + 30);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::uint8_t fill = pressed ? 56 : hot ? 40 : 22;
  const std::uint8_t line = pressed ? 176 : hot ? 136 : 88;
  dl->AddRectFilled(min, max, packed(theme::alpha(pal.accent, fill)), 4.0f);
  dl->AddRect(min, max, packed(theme::alpha(pal.accent, line)), 4.0f, 0, 1.0f);
  theme::paint_bevel_edge(dl, min, max, 20, 6, 4);
  const ImVec2 icon_min(min.x + 4, min.y + 4), icon_max(min.x + 26, min.y + 26);
  dl->AddRectFilled(icon_min, icon_max, packed(theme::alpha(pal.accent, hot ? 208 : 168)), 3.0f);
  dl->AddRect(icon_min, icon_max, IM_COL32(255, 255, 255, 48), 3.0f, 0, 1.0f);
  const ImVec2 c(min.x + 15, min.y + 15);
  dl->AddLine(ImVec2(c.x - 4, c.y), ImVec2(c.x + 4, c.y), IM_COL32(255, 255, 255, 255), 1.5f);
  dl->AddLine(ImVec2(c.x, c.y - 4), ImVec2(c.x, c.y + 4), IM_COL32(255, 255, 255, 255), 1.5f);
  const float th = ImGui::GetTextLineHeight();
  dl->AddText(ImVec2(icon_max.x + 8, min.y + (30 - th) * 0.5f), packed(pal.text), "New workspace");
  const ImU32 chev = packed(hot ? pal.accent : pal.text_dim);
  const float my = min.y + 15;
  dl->AddLine(ImVec2(max.x - 12, my - 3), ImVec2(max.x - 9, my), chev, 1.5f);
  dl->AddLine(ImVec2(max.x - 9, my), ImVec2(max.x - 12, my + 3), chev, 1.5f);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("Create a new workspace");
  }
  return clicked;
}

struct ToolbarButton {
  const char* label;
  int icon;
  const char* hover;
  bool MainRowOutputs::*request;
};
constexpr ToolbarButton kToolbar[] = {
    {"Engine logins", 5, "Manage installed, featured, ACP, and custom engines", &MainRowOutputs::engine_manager},
    {"Application settings", 6, "Application settings and renderer options", &MainRowOutputs::settings},
    {"Subscription usage", 7, "Each linked subscription's reported plan usage and age", &MainRowOutputs::usage},
    {"Plugins and Skills", 8,
     "Plugins and every installed agent skill, grouped by engine and by where it came from", &MainRowOutputs::plugins},
    {"Prompt Master", 18, "Compose, reuse, and send prompts to any agent (Ctrl+Shift+P)",
     &MainRowOutputs::prompt_master},
    {"Scheduled runs", 9, "Unattended runs: send a stored prompt to an agent on a cadence, while Wendrix is open",
     &MainRowOutputs::schedules},
    {"Shared browser", 19,
     "Open the browser Wendrix shares with your agents, in a window of its own — watch it, drive it, and leave it "
     "beside the grid",
     &MainRowOutputs::shared_browser},
};

// The navigator at its least: a header, then the workspaces by category; an
// expanded workspace lists its agents.
void render_workspace_navigator_header() {
  ImGui::TextColored(colour(theme::palette().text_muted), "WORKSPACES");
}

void render_workspace_tree(const model::AppState& state, const std::optional<std::string>& selected,
                           const std::set<std::string>& expanded, MainRowOutputs& out) {
  const auto pal = theme::palette();
  for (const auto& group : workspace_category_groups(state.workspaces)) {
    ImGui::PushID(group.name.c_str());
    ImGui::TextColored(colour(pal.text_muted), "%s", group.name.c_str());
    for (const auto& id : group.workspace_ids) {
      auto ws = std::find_if(state.workspaces.begin(), state.workspaces.end(), [&](const auto& w) { return w.id == id; });
      ImGui::PushID(id.c_str());
      const std::string label = ws->name.empty() ? "Untitled workspace" : ws->name;
      if (ImGui::Selectable(label.c_str(), selected == id)) out.select_workspace = id;
      if (expanded.count(id)) {
        ImGui::Indent(12);
        for (const auto& a : state.agents_of(id)) ImGui::TextColored(colour(pal.text_dim), "%s", a.name.c_str());
        ImGui::Unindent(12);
      }
      ImGui::PopID();
    }
    ImGui::PopID();
  }
}

}  // namespace

// ---- the row ---------------------------------------------------------------

void Browser::main_row(window_frame::Frame& frame, const model::AppState& state,
                       const std::optional<std::string>& backend_error, void* icon, void* logo) {
  row = MainRowOutputs{};

  // 1. The updater footer's source: a simulated update, the screenshot
  // fixture, else the updater service unless "WENDRIX_UPDATER" is "0".
  row_state.updater_panel = false;
  row_state.footer.reset();
  if (simulated_update) {
    row_state.updater_panel = true;
  } else if (auto fixture = updater::shotdump_footer_view()) {
    row_state.updater_panel = true;
    row_state.footer = fixture;
  } else if (!updater_disabled()) {
    if (!updater) updater = std::make_shared<updater::UpdaterService>();
    row_state.updater_panel = true;
    if (auto v = updater->view(); footer_shows(v.phase)) row_state.footer = v;
  }

  // 2. The app background.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 window_max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
  window->DrawList->PushClipRect(window->Pos, window_max, false);  // edge to edge
  theme::paint_app_background(window->DrawList, window->Pos, window_max);
  window->DrawList->PopClipRect();

  // 3. The row's geometry.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const RowGeometry g = row_geometry(avail.x, sidebar_open);
  const float h = avail.y;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(g.spacing, ImGui::GetStyle().ItemSpacing.y));
  if (sidebar_open) {
    ImGui::BeginGroup();
    stall::mark(stall::Section::Sidebar);
    render_sidebar(state, backend_error.has_value(), g.sidebar, h, icon, logo);
    ImGui::EndGroup();
    ImGui::SameLine(0, g.spacing);
  }
  // The workspace column.
  {
    ImGui::BeginGroup();
    const float content_top = window->ContentRegionRect.Min.y;
    if (workspace_column_raised(titlebar_shown, guide_docked(*this))) {
      const float column_top = ImGui::GetCursorScreenPos().y;
      ImGui::SetCursorScreenPos(
          ImVec2(ImGui::GetCursorScreenPos().x, column_top + workspace_column_shift(content_top, column_top)));
    }
    const Size2 inner = workspace_frame_inner(g.workspace, h);
    theme::PlaneFrame f;
    f.fill = theme::Color32{0, 0, 0, 0};
    f.stroke = theme::Color32{0, 0, 0, 0};
    f.stroke_width = 1;
    f.margin_left = f.margin_right = f.margin_top = f.margin_bottom = 13;  // 12 inside the 1-point stroke
    f.corner_radius = 4;
    stall::mark(stall::Section::WorkspaceShell);
    // A raised column reaches into the window's padding.
    ImGui::PushClipRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y), false);
    if (begin_framed("##workspace-shell", ImVec2(inner.w + 26, inner.h + 26), f)) {
      render_workspace_area(frame, state, backend_error);
    }
    ImGui::EndChild();
    ImGui::PopClipRect();
    ImGui::EndGroup();
  }
  ImGui::PopStyleVar();

  // 7. The sidebar's edge tab.
  {
    const ImVec2 centre(origin.x + (sidebar_open ? g.sidebar : 7.0f), origin.y + h * 0.5f);
    auto tab = theme::edge_tab("sidebar-edge-tab", sidebar_open ? "Collapse workspaces" : "Show workspaces", centre,
                               ImVec2(28, 14), sidebar_open ? -1 : 1);
    if (tab.clicked) sidebar_open = !sidebar_open;
  }
  // 8. The title bar's edge tab, when the area asked for it.
  if (row.titlebar_edge_tab) {
    const float left = origin.x + (sidebar_open ? g.sidebar + g.spacing : 0.0f);
    auto tab = theme::workspace_titlebar_edge_tab(ImVec2(left + g.workspace * 0.5f, origin.y), titlebar_shown);
    if (tab.clicked) titlebar_shown = !titlebar_shown;
  }
}

void Browser::finish_main_row(const model::AppState& state) {
  // 5. The footer command.
  if (row.footer_command && !simulated_update) {
    if (!updater) updater = std::make_shared<updater::UpdaterService>();
    updater->send(*row.footer_command);
  }
  // 6. The detached guide window.
  if (row.guide_detached.value_or(prefs.guide_detached)) render_detached_guide();
  apply_guide_requests();
  apply_row_requests(state);
}

// ---- the sidebar ------------------------------------------------------------

void Browser::render_sidebar(const model::AppState& state, bool backend_error, float sw, float sh, void* icon,
                             void* logo) {
  const ImVec2 size(sw, sh);
  const auto pal = theme::palette();
  const theme::PlaneFrame f = theme::sidebar_frame();
  if (!begin_framed("##sidebar", size, f)) {
    ImGui::EndChild();
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;

  // 1. The wordmark.
  {
    const float w = wordmark_width(width);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, 40));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Wendrix");
    const float side = std::min(34.0f, w);
    const ImVec2 icon_min(min.x, min.y + (40 - side) * 0.5f);
    if (icon) dl->AddImage(icon, icon_min, ImVec2(icon_min.x + side, icon_min.y + side));
    const float left = w - side - 10;
    if (left >= 36) {
      ImFont* font = ImGui::GetFont();
      const float full = ImGui::CalcTextSize("Wendrix").x * 19.0f / ImGui::GetFontSize();
      const float px = std::max(13.0f, std::min(19.0f, 19.0f * left / std::max(full, 1.0f)));
      dl->AddText(font, px, ImVec2(icon_min.x + side + 10, min.y + (40 - px) * 0.5f), packed(pal.text), "Wendrix");
    }
  }
  // 2. The counts.
  advance(10);
  ImGui::TextColored(colour(pal.text_muted), "%s",
                     workspace_counts_label(state.workspaces.size(), state.agents.size()).c_str());
  // 3. "New workspace".
  advance(4);
  if (new_workspace_button(width)) row.new_workspace = true;
  // 4. The toolbar.
  advance(6);
  {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
    const float gap = toolbar_leading_gap(width);
    if (gap > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + gap);
    for (std::size_t i = 0; i < std::size(kToolbar); ++i) {
      const auto& t = kToolbar[i];
      if (i) ImGui::SameLine();
      const bool selected = t.request == &MainRowOutputs::shared_browser && row_state.shared_browser_shown;
      if (theme::toolbar_action_button_labeled(t.icon, selected, t.label)) row.*(t.request) = true;
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", t.hover);
    }
    ImGui::PopStyleVar();
  }
  // 5. The guide's entry.
  advance(5);
  ImGui::Separator();
  advance(6);
  {
    const bool open = guide_docked(*this);
    if (guide.render_sidebar_entry(true, open).toggle_surface) {
      if (open) {
        row.surface = MainRowOutputs::Surface::Workspace;
      } else {
        row.surface = MainRowOutputs::Surface::Guide;
        if (prefs.guide_detached) row.guide_detached = false;
      }
    }
  }
  // 6. The navigator header.
  advance(5);
  ImGui::Separator();
  advance(2);
  render_workspace_navigator_header();

  // 8. The footer's height, laid out bottom-up.
  const float line = ImGui::GetTextLineHeight();
  const bool pill = row_state.updater_panel && row_state.footer.has_value();
  const float footer_h = 1 + 4 + (pill ? 24 + 4 : 0) + line + 4 + line;
  // 7. The workspace tree.
  {
    float room = ImGui::GetContentRegionAvail().y - 64 - (row_state.updater_panel ? 24 + line : 0);
    room = std::max(room, 64.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
    ImGui::BeginChild("ws-tree-glass", ImVec2(std::max(width, 64.0f), room), false);
    render_workspace_tree(state, selected_workspace_id, row_state.expanded_workspaces, row);
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  }
  // 8. The footer.
  {
    const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y - f.margin_bottom;
    const float top = std::max(ImGui::GetCursorScreenPos().y, bottom - footer_h);
    const ImVec2 region_min(ImGui::GetCursorScreenPos().x, top);
    if (logo) {
      const float side = 3.0f * std::clamp(footer_h, 54.0f, 82.0f);
      const ImVec2 bl(region_min.x - f.margin_left, bottom + f.margin_bottom);
      dl->AddImage(logo, ImVec2(bl.x, bl.y - side), ImVec2(bl.x + side, bl.y), ImVec2(0, 0), ImVec2(1, 1),
                   IM_COL32(38, 38, 38, 38));
    }
    ImGui::SetCursorScreenPos(region_min);
    ImGui::Separator();
    advance(4);
    if (pill) {
      if (auto cmd = updater::render_footer_control(*row_state.footer)) row.footer_command = cmd;
      advance(4);
    }
    // The status row.
    theme::status_dot(backend_error ? pal.error : pal.success, core_dot_pulses(!backend_error));
    ImGui::SameLine(0, 6);
    ImGui::TextColored(colour(pal.text_dim), "%s", core_status_text(backend_error).c_str());
    if (keep_awake.holding) {
      const StatusLine s = keep_awake_status_line(keep_awake.enabled, keep_awake.holding, keep_awake.working);
      ImGui::SameLine(0, 4);
      theme::status_dot(s.colour, true);
      ImGui::SameLine(0, 4);
      ImGui::TextColored(colour(s.colour), "Awake");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.text.c_str());
    }
    advance(4);
    ImGui::TextColored(colour(pal.text_muted), "%s", version_stamp_label_compact().c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", version_stamp_hover().c_str());
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

// ---- the workspace area -------------------------------------------------------

void Browser::render_workspace_area(window_frame::Frame& frame, const model::AppState& state,
                                    const std::optional<std::string>& backend_error) {
  const auto pal = theme::palette();
  const bool compose = selected_workspace_id && ue_compose_drafts.count(*selected_workspace_id);
  const AreaPlan plan = plan_workspace_area(guide_docked(*this), state, selected_workspace_id, backend_error, compose);
  std::vector<const model::Agent*> agents;
  if (plan.workspace) {
    agents = effective_workspace_grid_agents(row_state.grid_order[plan.workspace->id], state, plan.workspace->id);
    const bool focused_here = focused_agent_id && std::any_of(agents.begin(), agents.end(), [&](const auto* a) {
                                return a->id == *focused_agent_id;
                              });
    if (!focused_here) focused_agent_id = agents.empty() ? std::nullopt : std::optional(agents.front()->id);
    row.titlebar_edge_tab = true;
  }
  const auto inset = theme::inset_frame();
  for (const AreaBlock block : plan.blocks) {
    switch (block) {
      case AreaBlock::GuideSurface: {
        const auto out = guide.render_surface_layout(row_state.guide_transcript_open);
        if (out.toggle_transcript) row_state.guide_transcript_open = !row_state.guide_transcript_open;
        if (out.open_settings) row.open_guide_settings = true;
        if (out.settings_changed) row.guide_settings_changed = true;
        break;
      }
      case AreaBlock::EmptyTopbar:
        if (titlebar_shown) {
          stall::mark(stall::Section::WorkspaceTopbar);
          theme::workspace_titlebar_frame().show([] { ImGui::Dummy(ImVec2(0, 22)); });
        }
        advance(12);
        break;
      case AreaBlock::FirstWorkspace: {
        const float top = ImGui::GetCursorScreenPos().y;
        inset.show([&] {
          advance(36);
          centred_text("Create your first workspace", pal.text, false);
          centred_text("Choose a project folder, then add agents to the grid. Or load a shared workspace file.",
                       pal.text_dim, true);
          advance(12);
          centre_next(144);
          if (ImGui::Button("Load workspace", ImVec2(144, 30))) row.import_workspace = true;
          const float used = ImGui::GetCursorScreenPos().y - top;
          if (used < 180 - inset.margin_bottom) advance(180 - inset.margin_bottom - used);
        });
        break;
      }
      case AreaBlock::Titlebar:
        if (titlebar_shown) {
          if (agents.empty()) stall::mark(stall::Section::WorkspaceTopbar);
          // The toolbar of a workspace with agents reads its grid settings.
          if (!agents.empty() && !grid_settings.count(plan.workspace->id)) {
            grid_settings[plan.workspace->id] = load_workspace_grid_settings_pref(ui_pref_path, plan.workspace->id);
          }
          theme::workspace_titlebar_frame().show([&] {
            const std::string name = plan.workspace->name.empty() ? "Untitled workspace" : plan.workspace->name;
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(name.c_str());
            ImGui::SameLine();
            if (ImGui::SmallButton("Add agent")) row.add_agent = plan.workspace->id;
          });
        }
        break;
      case AreaBlock::ConnectionIssue:
        advance(8);
        inset.show([&] {
          ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.error));
          ImGui::TextWrapped("%s", plan.connection_issue.c_str());
          ImGui::PopStyleColor();
        });
        break;
      case AreaBlock::ComposeCard:
        advance(10);
        inset.show([&] { ImGui::TextWrapped("%s", ue_compose_drafts.at(plan.workspace->id).payload.c_str()); });
        break;
      case AreaBlock::GoalStrip:
        if (const auto* goal = state.latest_goal_of(plan.workspace->id)) {
          ImGui::TextColored(colour(pal.text_dim), "Goal: %s", goal->goal.c_str());
          advance(10);
        }
        break;
      case AreaBlock::AgentsView: {
        if (!grid_settings.count(plan.workspace->id)) {
          grid_settings[plan.workspace->id] = load_workspace_grid_settings_pref(ui_pref_path, plan.workspace->id);
        }
        advance(4);
        theme::PlaneFrame well = inset;
        if (begin_framed("##agents-view", ImGui::GetContentRegionAvail(), well)) {
          AgentsViewInputs in{&panes, &pane_errors, &pane_notices, &focused_agent_id, &restart_offers,
                              &row.restart_to_apply};
          render_wendrix(frame, *plan.workspace, agents, grid_settings[plan.workspace->id], in);
        }
        ImGui::EndChild();
        break;
      }
      case AreaBlock::NoAgents: {
        const float top = ImGui::GetCursorScreenPos().y;
        inset.show([&] {
          ImGui::PushID("no-agents");
          advance(24);
          centred_text("No agents yet", pal.text, false);
          centred_text("Add an agent to open a terminal in this grid.", pal.text_dim, true);
          advance(10);
          centre_next(112);
          if (theme::primary_button_owned("Add agent", 112, 30)) row.add_agent = plan.workspace->id;
          const float used = ImGui::GetCursorScreenPos().y - top;
          if (used < 150 - inset.margin_bottom) advance(150 - inset.margin_bottom - used);
          ImGui::PopID();
        });
        break;
      }
    }
  }
}

// ---- the detached guide window -------------------------------------------------

void Browser::render_detached_guide() {
  const bool expanded = row.guide_expanded.value_or(prefs.guide_window_expanded);
  const GuideWindowSize size = guide_window_size(expanded);
  // The toolkit shows this window inside the main window; below its title
  // bar it has the native window's inner size.
  const float title = ImGui::GetFrameHeight();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const bool mode_changed = row_state.guide_window_mode != expanded;
  row_state.guide_window_mode = expanded;
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(size.inner.w, size.inner.h + title), mode_changed ? ImGuiCond_Always : ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(size.min.w, size.min.h + title), ImVec2(size.max.w, size.max.h + title));
  if (guide_window_raise) ImGui::SetNextWindowFocus();
  guide_window_raise = false;
  bool open = true;
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;
  if (!expanded) flags |= ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
  const bool visible = ImGui::Begin(kGuideWindowName, &open, flags);
  ImGui::PopStyleVar();
  // The window stays inside the main window when that shrinks.
  {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 pos(std::clamp(w->Pos.x, vp->Pos.x, std::max(vp->Pos.x, vp->Pos.x + vp->Size.x - w->Size.x)),
                     std::clamp(w->Pos.y, vp->Pos.y, std::max(vp->Pos.y, vp->Pos.y + vp->Size.y - w->Size.y)));
    if (pos.x != w->Pos.x || pos.y != w->Pos.y) ImGui::SetWindowPos(pos);
  }
  guide_ui::GuideDetachedControlsOutput controls;
  std::optional<guide_ui::GuideSurfaceOutput> surface;
  if (visible) {
    const auto body = detached_guide_body(guide, expanded, row_state.guide_transcript_open);
    controls = body.controls;
    surface = body.surface;
  }
  ImGui::End();
  apply_guide_window(controls, surface, !open);
}

DetachedGuideBody detached_guide_body(guide_ui::GuideUiState& guide, bool expanded, bool transcript_open) {
  DetachedGuideBody out;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  theme::paint_app_background(w->DrawList, w->InnerRect.Min, w->InnerRect.Max);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
  out.controls = guide.render_detached_controls(expanded);
  if (expanded) {
    advance(2);
    ImGui::Separator();
    advance(2);
    out.surface = guide.render_surface_layout(transcript_open);
  }
  ImGui::PopStyleVar();
  return out;
}

void Browser::apply_guide_window(const guide_ui::GuideDetachedControlsOutput& controls,
                                 const std::optional<guide_ui::GuideSurfaceOutput>& surface, bool system_close) {
  if (controls.mute) row.mute_toggle = true;
  if (controls.bring_forward) row.bring_forward = true;
  if (controls.stop_speech) row.stop_speech = true;
  if (surface && surface->toggle_transcript) row_state.guide_transcript_open = !row_state.guide_transcript_open;
  if (controls.settings || (surface && surface->open_settings)) row.open_guide_settings = true;
  if (surface && surface->settings_changed) row.guide_settings_changed = true;
  if (controls.toggle_mode) row.guide_expanded = !row.guide_expanded.value_or(prefs.guide_window_expanded);
  if (controls.dock) {
    row.guide_detached = false;
    row.surface = MainRowOutputs::Surface::Guide;
  } else if (controls.close || system_close) {
    row.guide_detached = false;
    if (guide.voice_take) {
      guide.release_voice();
      guide.voice_notice = guide_ui::VoiceNotice{kVoiceCancelledNotice, false};
    }
  }
}

void Browser::apply_guide_requests() {
  // 9. The guide's own requests.
  if (row.mute_toggle) {
    guide.settings.muted = !guide.settings.muted;
    row.guide_settings_changed = true;
  }
  if (row.bring_forward) {
    auto set = [](const std::optional<std::string>& v) { return v && !util::utf8::trim(*v).empty(); };
    const bool warning = guide.voice_notice && guide.voice_notice->warning;
    if (!(set(guide.settings.engine) && set(guide.settings.model) && !warning)) {
      if (row.guide_detached.value_or(prefs.guide_detached)) row.guide_expanded = true;
      else row.surface = MainRowOutputs::Surface::Guide;
    }
  }
  if (row.open_settings || row.open_guide_settings || row.settings) settings_open = true;
  if (row.open_guide_settings) settings_page = 4;  // "Agent Guide"
  // 10. The preference writes, each only when asked.
  if (row.guide_expanded) {
    prefs.guide_window_expanded = *row.guide_expanded;
    save_ui_pref(ui_pref_path, "wendrix.guide-detached-mode",
                 nlohmann::ordered_json(*row.guide_expanded ? "expanded" : "compact"));
  }
  if (row.guide_detached) {
    prefs.guide_detached = *row.guide_detached;
    save_ui_pref(ui_pref_path, "wendrix.guide-detached", nlohmann::ordered_json(*row.guide_detached));
  }
  if (row.surface) {
    prefs.guide_surface_active = *row.surface == MainRowOutputs::Surface::Guide;
    save_ui_pref(ui_pref_path, "wendrix.app-surface",
                 nlohmann::ordered_json(prefs.guide_surface_active ? "guide" : "workspace"));
  }
}

// ---- screenshot scenes ---------------------------------------------------------

void stage_chrome_scene(Browser& b, const ChromeScene& scene, const model::AppState& state) {
  b.sidebar_open = true;
  b.prefs.guide_surface_active = false;
  if (state.workspaces.empty()) return;
  const auto& first = state.workspaces.front().id;
  b.selected_workspace_id = first;
  auto& grid = b.grid_settings[first];
  grid.view = scene.view;
  if (scene.focus_first_agent) {
    auto agents = state.agents_of(first);
    b.focused_agent_id = agents.begin() == agents.end() ? std::nullopt : std::optional((*agents.begin()).id);
  }
  if (scene.expand_tree) {
    for (const auto& w : state.workspaces) b.row_state.expanded_workspaces.insert(w.id);
  }
}

}  // namespace browser
