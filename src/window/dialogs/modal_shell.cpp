#include "dialogs/modal_shell.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "motion.hpp"
#include "theme/active.hpp"
#include "theme/fonts.hpp"
#include "theme/widgets.hpp"
#include "toolkit.hpp"
#include "util/utf8.hpp"

namespace modal_shell {

namespace {

float finite_at_least_one(float v) { return std::isfinite(v) ? std::max(v, 1.0f) : 1.0f; }

}  // namespace

ModalViewportSpec ModalViewportSpec::working(std::optional<Vec2> monitor, Vec2 content_area, std::string key,
                                             ModalChrome chrome, Vec2 min_size) {
  Vec2 area = content_area;
  if (monitor && std::isfinite(monitor->x) && std::isfinite(monitor->y) && monitor->x > 0 && monitor->y > 0) {
    area = *monitor;
  }
  area = {finite_at_least_one(area.x), finite_at_least_one(area.y)};
  const Vec2 margin{std::clamp(area.x - min_size.x, 0.0f, 64.0f), std::clamp(area.y - min_size.y, 0.0f, 96.0f)};
  const Vec2 limit{std::max(area.x - margin.x, 1.0f), std::max(area.y - margin.y, 1.0f)};
  const Vec2 eff_min{std::min(min_size.x, limit.x), std::min(min_size.y, limit.y)};
  const Vec2 want{std::max(area.x * 0.8f, 1200.0f), std::max(area.y * 0.84f, 800.0f)};
  ModalViewportSpec s;
  s.placement = CenteredOnParent{};
  s.chrome = std::move(chrome);
  s.key = std::move(key);
  s.size = {std::clamp(want.x, eff_min.x, limit.x), std::clamp(want.y, eff_min.y, limit.y)};
  s.min_size = {std::min(min_size.x, s.size.x), std::min(min_size.y, s.size.y)};
  s.offset = {0, 0};
  s.resizable = true;
  return s;
}

std::optional<std::pair<Vec2, Vec2>> initial_geometry(const ModalViewportSpec& spec, std::optional<Rect> parent,
                                                      std::optional<Vec2> monitor, std::optional<Rect> relative) {
  if (!parent) return std::nullopt;
  Vec2 size = spec.size;
  if (monitor && monitor->x > 0 && monitor->y > 0) {
    size = {std::min(size.x, monitor->x - 48), std::min(size.y, monitor->y - 48)};
  }
  size = {std::max(size.x, spec.min_size.x), std::max(size.y, spec.min_size.y)};
  Vec2 pos{(parent->min.x + parent->max.x) / 2 - size.x / 2, (parent->min.y + parent->max.y) / 2 - size.y / 2};
  if (std::holds_alternative<ParentTopRight>(spec.placement)) {
    pos = {parent->max.x - size.x + spec.offset.x, parent->min.y + spec.offset.y};
  } else if (std::holds_alternative<RelativeTo>(spec.placement) && relative) {
    pos = {relative->min.x + spec.offset.x, relative->min.y + spec.offset.y};
  }
  pos.y = std::max(pos.y, parent->min.y + 8);
  return std::make_pair(pos, size);
}

bool freshly_opened(const std::optional<SeenRecord>& last, std::uint64_t frame, std::uint32_t caller) {
  if (!last) return true;
  return last->caller == caller && last->frame + 1 < frame;
}

ShownList note_shown(const ShownList& list, std::uint32_t viewport, std::uint64_t frame) {
  ShownList out;
  for (const auto& [vp, at] : list) {
    const std::uint64_t behind = frame > at ? frame - at : 0;
    if (vp != viewport && behind <= 1) out.emplace_back(vp, at);
  }
  out.emplace_back(viewport, frame);
  return out;
}

std::vector<std::uint32_t> open_modal_viewports(const ShownList& list, std::uint64_t frame) {
  std::vector<std::uint32_t> out;
  for (const auto& [vp, at] : list) {
    if ((frame > at ? frame - at : 0) <= 1) out.push_back(vp);
  }
  return out;
}

// ---- resize zones ------------------------------------------------------------

std::array<std::pair<ResizeDirection, Rect>, 8> resize_zones(Rect r) {
  constexpr float d = 6, c = 12;
  using D = ResizeDirection;
  return {{
      {D::North, {{r.min.x, r.min.y}, {r.max.x, r.min.y + d}}},
      {D::South, {{r.min.x, r.max.y - d}, {r.max.x, r.max.y}}},
      {D::West, {{r.min.x, r.min.y}, {r.min.x + d, r.max.y}}},
      {D::East, {{r.max.x - d, r.min.y}, {r.max.x, r.max.y}}},
      {D::NorthWest, {{r.min.x, r.min.y}, {r.min.x + c, r.min.y + c}}},
      {D::NorthEast, {{r.max.x - c, r.min.y}, {r.max.x, r.min.y + c}}},
      {D::SouthWest, {{r.min.x, r.max.y - c}, {r.min.x + c, r.max.y}}},
      {D::SouthEast, {{r.max.x - c, r.max.y - c}, {r.max.x, r.max.y}}},
  }};
}

std::optional<ResizeDirection> resize_intent(Rect r) {
  const auto zones = resize_zones(r);
  std::array<bool, 8> started{};
  ImGui::PushID("modal-shell-resize");
  // The toolkit gives an overlap to the widget set up first; the corners go
  // first so that they, not the edges below them, take the pointer.
  for (int i = 7; i >= 0; --i) {
    const Rect z = zones[i].second;
    const Vec2 s = z.size();
    if (!(s.x > 0 && s.y > 0)) continue;
    const ImRect bb(z.min.x, z.min.y, z.max.x, z.max.y);
    const ImGuiID id = ImGui::GetCurrentWindow()->GetID(i);
    if (!ImGui::ItemAdd(bb, id)) continue;
    bool hovered = false, held = false;
    started[i] = ImGui::ButtonBehavior(bb, id, &hovered, &held,
                                       ImGuiButtonFlags_MouseButtonMask_ | ImGuiButtonFlags_PressedOnClick);
    if (hovered || held) {
      switch (zones[i].first) {
        case ResizeDirection::North:
        case ResizeDirection::South: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
        case ResizeDirection::West:
        case ResizeDirection::East: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
        case ResizeDirection::NorthWest:
        case ResizeDirection::SouthEast: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE); break;
        case ResizeDirection::NorthEast:
        case ResizeDirection::SouthWest: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW); break;
      }
    }
  }
  ImGui::PopID();
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) return std::nullopt;
  for (int i = 0; i < 8; ++i) {
    if (started[i]) return zones[i].first;
  }
  return std::nullopt;
}

// ---- dialogs drawn through the shell -------------------------------------------

namespace {

std::string viewport_window_id(const std::string& key) { return "###wendrix-modal/" + key; }

toolkit::Id shown_slot() { return toolkit::make_id("wendrix-modal-shell-shown"); }
toolkit::Id seen_slot(std::uint32_t vp) { return toolkit::make_id("wendrix-modal-shell-seen", vp); }
toolkit::Id hidden_slot(std::uint32_t vp) { return toolkit::make_id("wendrix-modal-shell-hidden", vp); }

std::uint64_t current_frame(ImGuiContext* ctx) { return toolkit::pass_number(ctx); }

}  // namespace

std::uint32_t modal_viewport_id(const std::string& key) { return ImHashStr(viewport_window_id(key).c_str()); }

std::optional<Vec2> working_modal_opening_size(ImGuiContext* ctx) {
  if (!ctx) return std::nullopt;
  const ImVec2 s = ctx->Viewports.empty() ? ctx->IO.DisplaySize : ctx->Viewports[0]->Size;
  return Vec2{s.x, s.y};
}

ModalViewportSpec ModalViewportSpec::working(ImGuiContext* ctx, std::string key, ModalChrome chrome, Vec2 min_size) {
  const auto area = working_modal_opening_size(ctx).value_or(Vec2{1, 1});
  return working(area, area, std::move(key), std::move(chrome), min_size);
}

void note_shown(ImGuiContext* ctx, std::uint32_t viewport) {
  const auto* list = toolkit::temp_get<ShownList>(ctx, shown_slot());
  toolkit::temp_insert(ctx, shown_slot(), note_shown(list ? *list : ShownList{}, viewport, current_frame(ctx)));
}

std::vector<std::uint32_t> open_modal_viewports(ImGuiContext* ctx) {
  const auto* list = toolkit::temp_get<ShownList>(ctx, shown_slot());
  return list ? open_modal_viewports(*list, current_frame(ctx)) : std::vector<std::uint32_t>{};
}

std::optional<SeenRecord> opening_frame(ImGuiContext* ctx, std::uint32_t viewport, SeenRecord now) {
  std::optional<SeenRecord> last;
  if (const auto* seen = toolkit::temp_get<SeenRecord>(ctx, seen_slot(viewport))) last = *seen;
  toolkit::temp_insert(ctx, seen_slot(viewport), now);
  return last;
}

void set_open_modal_visibility(ImGuiContext* ctx, bool visible) {
  if (!ctx) return;
  for (const auto vp : open_modal_viewports(ctx)) toolkit::temp_insert(ctx, hidden_slot(vp), !visible);
}

bool modal_viewport_visible(ImGuiContext* ctx, std::uint32_t viewport) {
  const bool* hidden = ctx ? toolkit::temp_get<bool>(ctx, hidden_slot(viewport)) : nullptr;
  return !(hidden && *hidden);
}

bool EscShield::update(const std::string& key, bool now) {
  for (auto& [k, prev] : previous_) {
    if (k == key) {
      const bool shield = now || prev;
      prev = now;
      return shield;
    }
  }
  previous_.emplace_back(key, now);
  return now;
}

TitleBarLayout title_bar_layout(Rect strip, bool window_buttons) {
  TitleBarLayout l;
  const float n = window_buttons ? 3.0f : 1.0f;
  const float needed = n * 22 + (n - 1) * 4;
  const float s = std::clamp(strip.size().x / needed, 0.0f, 1.0f);
  l.button_side = 22 * s;
  l.gap = 4 * s;
  const float c = (strip.min.y + strip.max.y) / 2;
  auto square = [&](float right) {
    return Rect{{right - l.button_side, c - l.button_side / 2}, {right, c + l.button_side / 2}};
  };
  l.close = square(strip.max.x);
  float leftmost = l.close.min.x;
  if (window_buttons) {
    l.maximize = square(l.close.min.x - l.gap);
    l.minimize = square(l.maximize->min.x - l.gap);
    leftmost = l.minimize->min.x;
  }
  l.text_limit = std::max(leftmost - 8, strip.min.x);
  l.drag_area = Rect{strip.min, {std::max(leftmost, strip.min.x), strip.max.y}};
  return l;
}

bool subtitle_shown(const std::optional<std::string>& subtitle) {
  return subtitle && !util::utf8::trim(*subtitle).empty();
}

namespace detail {
std::size_t next_char(const std::string& s, std::size_t at) {
  std::size_t i = at + 1;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}
}  // namespace detail

namespace {

ImU32 col(theme::Color32 c, std::uint8_t a = 255) { return IM_COL32(c.r, c.g, c.b, a); }

// The text cut to one row of the current font at `size` points.
std::string cut(const std::string& text, float size, float max_width) {
  ImFont* font = ImGui::GetFont();
  return single_line(text, max_width, [&](const std::string& s) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.c_str(), s.c_str() + s.size()).x;
  });
}

// A square window button with a drawn glyph: 0 close, 1 minimise, 2 maximise.
bool window_button(const char* id, const std::string& key, Rect r, int glyph, const std::string& hover) {
  if (r.size().x <= 0) return false;
  ImGui::SetCursorScreenPos(ImVec2(r.min.x, r.min.y));
  ImGui::PushID(key.c_str());
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(r.size().x, r.size().y));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  const auto pal = theme::palette();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (hovered) dl->AddRectFilled(ImVec2(r.min.x, r.min.y), ImVec2(r.max.x, r.max.y), col(pal.surface_raised), 4.0f);
  const float k = r.size().x * 0.3f;
  const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  const ImU32 ink = col(hovered ? pal.text : pal.text_dim);
  if (glyph == 0) {
    dl->AddLine(ImVec2(c.x - k, c.y - k), ImVec2(c.x + k, c.y + k), ink, 1.5f);
    dl->AddLine(ImVec2(c.x - k, c.y + k), ImVec2(c.x + k, c.y - k), ink, 1.5f);
  } else if (glyph == 1) {
    dl->AddLine(ImVec2(c.x - k, c.y + k * 0.5f), ImVec2(c.x + k, c.y + k * 0.5f), ink, 1.5f);
  } else {
    dl->AddRect(ImVec2(c.x - k, c.y - k), ImVec2(c.x + k, c.y + k), ink, 0.0f, 0, 1.5f);
  }
  if (hovered && !hover.empty()) ImGui::SetTooltip("%s", hover.c_str());
  return clicked;
}

}  // namespace

TitleBarOutcome modal_title_bar(const std::string& key, const ModalChrome& chrome) {
  TitleBarOutcome out;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const Rect strip{{origin.x, origin.y}, {origin.x + width, origin.y + kTitleBarHeight}};
  out.rect = strip;
  const auto layout = title_bar_layout(strip, chrome.window_buttons);
  const auto pal = theme::palette();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float centre = (strip.min.y + strip.max.y) / 2;

  if (chrome.draggable && layout.drag_area.size().x > 0) {
    ImGui::SetCursorScreenPos(ImVec2(strip.min.x, strip.min.y));
    ImGui::PushID(key.c_str());
    ImGui::InvisibleButton("modal-chrome-drag", ImVec2(layout.drag_area.size().x, kTitleBarHeight));
    ImGui::PopID();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    out.drag = ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    if (chrome.window_buttons && ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      out.maximize = true;
    }
  }
  if (layout.minimize) out.minimize = window_button("modal-chrome-minimize", key, *layout.minimize, 1, "Minimise this window");
  if (layout.maximize) out.maximize |= window_button("modal-chrome-maximize", key, *layout.maximize, 2, "Maximise this window");
  out.close = window_button("modal-chrome-close", key, layout.close, 0, chrome.close_tooltip);

  // Title and subtitle, clipped before the buttons.
  ImFont* font = ImGui::GetFont();
  dl->PushClipRect(ImVec2(strip.min.x, strip.min.y), ImVec2(layout.text_limit, strip.max.y), true);
  const std::string title = cut(chrome.title, 18, layout.text_limit - strip.min.x);
  float title_w = 0;
  if (!title.empty()) {
    title_w = font->CalcTextSizeA(18, FLT_MAX, 0.0f, title.c_str()).x;
    dl->AddText(font, 18, ImVec2(strip.min.x, centre - 9), col(pal.text), title.c_str());
  }
  if (subtitle_shown(chrome.subtitle)) {
    const float x = strip.min.x + title_w + 8;
    const float avail = std::max(layout.text_limit - x, 0.0f);
    if (avail > 1) {
      const std::string sub = cut(*chrome.subtitle, 11, avail);
      dl->AddText(font, 11, ImVec2(x, centre - 5.5f), col(pal.text_muted), sub.c_str());
    }
  }
  dl->PopClipRect();
  dl->AddLine(ImVec2(strip.min.x, strip.max.y - 0.5f), ImVec2(strip.max.x, strip.max.y - 0.5f), col(pal.border, 98));
  ImGui::SetCursorScreenPos(ImVec2(strip.min.x, strip.max.y + 8));
  ImGui::Dummy(ImVec2(0, 0));
  return out;
}

bool esc_shield(ImGuiContext* ctx, const std::string& key) {
  if (!ctx) return false;
  const bool now = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || ctx->ActiveId != 0 || ctx->IO.WantTextInput;
  auto* shield = toolkit::temp_get<EscShield>(ctx, toolkit::make_id("wendrix-modal-shell-esc-shield"));
  if (!shield) {
    toolkit::temp_insert(ctx, toolkit::make_id("wendrix-modal-shell-esc-shield"), EscShield{});
    shield = toolkit::temp_get<EscShield>(ctx, toolkit::make_id("wendrix-modal-shell-esc-shield"));
  }
  return shield->update(key, now);
}

bool esc_shield(ImGuiContext* ctx, std::uint32_t viewport) {
  return esc_shield(ctx, "viewport/" + std::to_string(viewport));
}

namespace {

ImVec4 vec4(theme::Color32 c, std::uint8_t a) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, a / 255.f); }

// The dialog look for one window: margin 16, corner radius 4, a 1-point
// border at alpha 140 over the given fill. Undone by pop_modal_style.
void push_modal_style(float alpha, ImVec4 fill) {
  const auto pal = theme::palette();
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  ImGui::PushStyleColor(ImGuiCol_Border, vec4(pal.border, 140));
}

void pop_modal_style() {
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
}

ImVec4 modal_fill() { return vec4(theme::palette().surface_raised, theme::themed_alpha(244)); }

// Takes an Esc press without modifiers from the main window's input unless
// the shield holds.
bool take_unshielded_esc(ImGuiContext* ctx, bool shielded) {
  if (shielded) return false;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return false;
  return toolkit::consume_key(ctx, ImGui::GetKeyIndex(ImGuiKey_Escape));
}

}  // namespace

namespace detail {

ModalWindowScope::ModalWindowScope(ImGuiContext* ctx, const ModalWindowSpec& spec) : ctx_(ctx), key_(spec.key) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 centre(vp->WorkPos.x + vp->WorkSize.x / 2, vp->WorkPos.y + vp->WorkSize.y / 2);
  const ImVec2 half = spec.size ? ImVec2(spec.size->x / 2, spec.size->y / 2) : ImVec2(210, 100);
  ImGui::SetNextWindowPos(ImVec2(centre.x - half.x, centre.y - half.y), ImGuiCond_FirstUseEver);
  if (spec.size) ImGui::SetNextWindowSize(ImVec2(spec.size->x, spec.size->y), ImGuiCond_FirstUseEver);
  const float alpha = motion::entrance_alpha(ctx, toolkit::make_id("wendrix-modal-entrance/" + spec.key), 0.25f);
  push_modal_style(alpha, modal_fill());
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings;
  if (!spec.resizable) flags |= ImGuiWindowFlags_NoResize;
  const std::string id = spec.chrome.title + "###wendrix-modal-window/" + spec.key;
  shown_ = ImGui::Begin(id.c_str(), nullptr, flags);
  if (shown_) {
    if (spec.max_width) {
      ImGui::PushItemWidth(*spec.max_width);
      pushed_width_ = true;
    }
    close_clicked_ = modal_title_bar(spec.key, spec.chrome).close;
  }
}

bool ModalWindowScope::take_esc() { return take_unshielded_esc(ctx_, esc_shield(ctx_, key_)); }

ModalWindowScope::~ModalWindowScope() {
  if (pushed_width_) ImGui::PopItemWidth();
  if (shown_) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    theme::paint_modal_finish(w->DrawList, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
  }
  ImGui::End();
  pop_modal_style();
}

ModalViewportScope::ModalViewportScope(ImGuiContext* ctx, const ModalViewportSpec& spec)
    : ctx_(ctx), viewport_(modal_viewport_id(spec.key)) {
  const std::uint64_t frame = current_frame(ctx);
  const std::uint32_t caller = ctx->CurrentWindow ? ctx->CurrentWindow->RootWindow->ID : 0;
  note_shown(ctx, viewport_);
  const bool fresh = freshly_opened(opening_frame(ctx, viewport_, SeenRecord{frame, caller}), frame, caller);
  // A dialog that closed while hidden opens shown again, as a new window would.
  if (fresh) toolkit::temp_insert(ctx, hidden_slot(viewport_), false);
  hidden_ = !modal_viewport_visible(ctx, viewport_);
  if (fresh) {
    const ImGuiViewport* main = ImGui::GetMainViewport();
    const Rect parent{{main->Pos.x, main->Pos.y}, {main->Pos.x + main->Size.x, main->Pos.y + main->Size.y}};
    std::optional<Rect> relative;
    if (const auto* rel = std::get_if<RelativeTo>(&spec.placement)) {
      if (ImGuiWindow* w = ImGui::FindWindowByID(rel->viewport); w && (w->Active || w->WasActive)) {
        relative = Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
      }
    }
    if (const auto g = initial_geometry(spec, parent, working_modal_opening_size(ctx), relative)) {
      ImGui::SetNextWindowPos(ImVec2(g->first.x, g->first.y), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(g->second.x, g->second.y), ImGuiCond_Always);
    } else {
      ImGui::SetNextWindowSize(ImVec2(spec.size.x, spec.size.y), ImGuiCond_Always);
    }
  }
  // Hidden with the main window: nothing shows, nothing takes input and the
  // body does not run until the window is shown again.
  if (hidden_) return;
  began_ = true;
  push_modal_style(1.0f, ImVec4(0, 0, 0, 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize;
  shown_ = ImGui::Begin((spec.chrome.title + viewport_window_id(spec.key)).c_str(), nullptr, flags);
  if (!shown_) return;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 min = w->Pos, max(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
  theme::paint_background_gradient(w->DrawList, min, max, 1.0f);
  const theme::Color32 fill = theme::palette().surface_raised;
  w->DrawList->AddRectFilled(min, max, IM_COL32(fill.r, fill.g, fill.b, theme::themed_alpha(244)), 4.0f);
  // Without native windows the title bar neither drags nor has window buttons.
  ModalChrome chrome = spec.chrome;
  chrome.draggable = false;
  chrome.window_buttons = false;
  title_bar_ = modal_title_bar(spec.key, chrome);
}

ImDrawList* ModalViewportScope::layer() const { return shown_ ? ImGui::GetWindowDrawList() : nullptr; }

bool ModalViewportScope::take_esc() { return take_unshielded_esc(ctx_, esc_shield(ctx_, viewport_)); }

ModalViewportScope::~ModalViewportScope() {
  if (!began_) return;
  if (shown_) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    theme::paint_modal_finish(w->DrawList, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
  }
  ImGui::End();
  pop_modal_style();
}

}  // namespace detail

}  // namespace modal_shell
