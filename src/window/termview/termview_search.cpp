// The terminal view's find bar: its chords, the per-frame driver and the bar.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "termview/termview.hpp"
#include "term/term.hpp"
#include "toolkit.hpp"

namespace termview {

std::vector<SearchAction> take_search_keys(std::vector<window_frame::InputEvent>& events, bool armed,
                                           bool ctrl_f_opens) {
  std::vector<SearchAction> actions;
  std::erase_if(events, [&](const window_frame::InputEvent& e) {
    if (e.kind != window_frame::InputEvent::Kind::Key) return false;
    const auto& m = e.modifiers;
    const bool command = m.ctrl || m.super;
    std::optional<SearchAction> action;
    if (e.key == "F" && command && !m.alt && (m.shift || ctrl_f_opens)) {
      action = SearchAction::Open;
    } else if (e.key == "Enter" && armed && !command && !m.alt) {
      action = m.shift ? SearchAction::Newer : SearchAction::Older;
    } else if (e.key == "Escape" && armed && !command && !m.alt) {
      action = SearchAction::Close;
    }
    if (!action) return false;
    if (e.pressed) actions.push_back(*action);
    return true;
  });
  return actions;
}

SearchDrive drive_search(term_search::SearchModel& model, const std::vector<SearchAction>& actions, bool focused,
                         bool body_clicked, const term::Term& term, std::uint64_t output_stamp,
                         term_search::Instant now) {
  SearchDrive out;
  for (SearchAction a : actions) {
    switch (a) {
      case SearchAction::Open:
        model.open = true;
        model.focus_request = true;
        break;
      case SearchAction::Close:
        model.close();
        out.closed_by_key = true;
        break;
      case SearchAction::Older: model.step(true); break;
      case SearchAction::Newer: model.step(false); break;
    }
  }
  if (model.open && (!focused || body_clicked)) model.close();
  out.pending = model.poll(term, output_stamp, now, term_search::SearchBudget{});
  out.reveal = std::exchange(model.reveal, std::nullopt);
  out.open = model.open;
  return out;
}

std::optional<std::size_t> reveal_offset(const term_search::Hit& hit, std::size_t history, std::size_t screen_rows,
                                         std::size_t display_offset) {
  const long rows = long(std::max<std::size_t>(screen_rows, 1));
  const long line = long(hit.start_row) - long(history);
  const long shown = line + long(display_offset);
  if (shown >= 0 && shown < rows) return std::nullopt;
  const long target = std::clamp(std::min(rows - 1, rows / 3) - line, 0L, long(history));
  if (std::size_t(target) == display_offset) return std::nullopt;
  return std::size_t(target);
}

std::optional<std::string> search_status_label(const term_search::SearchModel& model) {
  const std::size_t count = model.hits.size();
  const std::string counter =
      fmt::format("{}/{}{}", model.current_ordinal().value_or(0), count, model.truncated ? "+" : "");
  if (model.sweep) return count > 0 ? counter : std::string("scanning");
  if (model.query.empty()) return std::nullopt;
  return count > 0 ? counter : std::string("none");
}

window_frame::RectF search_bar_rect(window_frame::RectF r) {
  const float w = std::clamp(r.max.x - r.min.x - 20, 140.0f, 328.0f);
  return {{r.max.x - 12 - w, r.min.y + 6}, {r.max.x - 12, r.min.y + 38}};
}

void search_bar_present(ImGuiContext* ui, window_frame::RectF pane_rect, std::uint32_t model_id,
                        term_search::SearchModel& model) {
  if (!model.open || !ui) return;
  const theme::RuntimePalette pal = theme::palette();
  const window_frame::RectF bar = search_bar_rect(pane_rect);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* draw = window->DrawList;
  const ImVec2 a(bar.min.x, bar.min.y), b(bar.max.x, bar.max.y);
  draw->AddRectFilled(a, b, toolkit::im_color(theme::alpha(pal.surface_raised, 245)), 8);
  draw->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f),
                toolkit::im_color(theme::alpha(pal.border, 204)), 8, 0, 1);

  // What the bar shows, read once.
  const std::string query = model.query;
  const std::optional<std::string> label = search_status_label(model);
  const bool focus_field = std::exchange(model.focus_request, false);

  const ImVec2 keep_cursor = window->DC.CursorPos;
  ImGui::PushID("pane-find-bar");
  ImGui::PushID(int(model_id));
  const float inner_top = bar.min.y + 4, inner_h = (bar.max.y - bar.min.y) - 8;
  const float button = inner_h;
  float right = bar.max.x - 6;
  auto place = [&](float w) {
    right -= w;
    const float x = right;
    right -= 4;
    return x;
  };
  bool focused_any = false;
  auto small_button = [&](const char* text, const char* hover) {
    ImGui::SetCursorScreenPos(ImVec2(place(button), inner_top));
    const bool hit = ImGui::Button(text, ImVec2(button, button));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
    focused_any = focused_any || ImGui::IsItemFocused() || ImGui::IsItemActive();
    return hit;
  };
  const bool close_clicked = small_button("\u00d7", "Close the find bar (Esc)");
  const bool newer_clicked = small_button("\u2193", "Newer match (Shift+Enter)");
  const bool older_clicked = small_button("\u2191", "Older match \u2014 further back in the scrollback (Enter)");
  if (label) {
    const ImVec2 size = ImGui::CalcTextSize(label->c_str());
    const float x = place(size.x);
    const theme::Color32 colour = *label == "none" ? pal.text_muted : pal.text_dim;
    draw->AddText(ImVec2(x, inner_top + (inner_h - size.y) / 2), toolkit::im_color(colour), label->c_str());
  }
  const float field_left = bar.min.x + 6;
  const float field_w = std::max(right - field_left, 8.0f);
  char buf[512];
  const std::size_t n = std::min(query.size(), sizeof(buf) - 1);
  std::memcpy(buf, query.data(), n);
  buf[n] = 0;
  ImGui::PushStyleColor(ImGuiCol_FrameBg, toolkit::im_color(theme::alpha(pal.inset, 204)));
  ImGui::PushStyleColor(ImGuiCol_Text, toolkit::im_color(pal.text));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  const float field_h = ImGui::GetFontSize() + 4;
  ImGui::SetCursorScreenPos(ImVec2(field_left, inner_top + (inner_h - field_h) / 2));
  ImGui::SetNextItemWidth(field_w);
  if (focus_field) ImGui::SetKeyboardFocusHere();
  const bool edited = ImGui::InputTextWithHint("##field", "Find in scrollback", buf, sizeof(buf));
  focused_any = focused_any || ImGui::IsItemFocused() || ImGui::IsItemActive();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  ImGui::PopID();
  ImGui::PopID();
  window->DC.CursorPos = keep_cursor;

  model.bar_focused = focused_any;
  if (close_clicked) {
    model.close();
  } else if (edited && buf != model.query) {
    model.query = buf;
  }
  if (older_clicked || newer_clicked) {
    model.step(older_clicked);
    toolkit::request_repaint_after(ui, 0);
  }
}

}  // namespace termview
