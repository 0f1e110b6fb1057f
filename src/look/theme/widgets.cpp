#include "theme/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "theme/backdrop.hpp"
#include "theme/chrome.hpp"

#include "toolkit.hpp"

namespace theme {

namespace {

ImVec4 colour(Color32 c) { return ImVec4(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f); }
ImU32 packed(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

Color32 mix(Color32 a, Color32 b, float t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t + 0.5f);
  };
  return Color32{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

}  // namespace

bool primary_button_owned(const std::string& label, float width, float height) {
  const auto pal = palette();
  const Color32 base = pal.accent;
  ImGui::PushStyleColor(ImGuiCol_Button, colour(base));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(mix(base, pal.text, 0.18f)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(mix(base, pal.background, 0.2f)));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.background));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  const bool clicked = ImGui::Button(label.c_str(), ImVec2(width, height));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

std::pair<ImVec2, ImVec2> PlaneFrame::show_content(const std::function<void()>& content) const {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool wanted = pane_backdrop_wanted(ctx, fill.a, backdrop);
  // The backdrop and the frame go into this slot, beneath the content.
  toolkit::PaintSlot below(dl);
  {
    PaneSubstrate substrate(fill);
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(width, margin_top));
    ImGui::Indent(margin_left);
    ImGui::PushTextWrapPos(start.x - ImGui::GetWindowPos().x + width - margin_right);
    content();
    ImGui::PopTextWrapPos();
    ImGui::Unindent(margin_left);
    ImGui::Dummy(ImVec2(width, margin_bottom));
    ImGui::EndGroup();
  }
  const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y);
  below.fill([&](ImDrawList* layer) {
    if (wanted) {
      if (auto hook = pane_backdrop_hook()) {
        hook(ctx, layer, {start.x, start.y, end.x, end.y}, unpack_substrate(PANE_SUBSTRATE), corner_radius,
             pane_backdrop_saturation());
      }
    }
    if (shadow.color.a > 0) {
      toolkit::RectShape s;
      s.min = {start.x + shadow.offset_x - shadow.spread, start.y + shadow.offset_y - shadow.spread};
      s.max = {end.x + shadow.offset_x + shadow.spread, end.y + shadow.offset_y + shadow.spread};
      s.corner_radius = toolkit::CornerRadius::same(corner_radius);
      s.fill = shadow.color;
      s.blur_width = shadow.blur;
      toolkit::paint(layer, {toolkit::Shape{s}});
    }
    if (fill.a > 0) layer->AddRectFilled(start, end, toolkit::im_color(fill), corner_radius);
    if (stroke_width > 0 && stroke.a > 0) {
      layer->AddRect(start, end, toolkit::im_color(stroke), corner_radius, 0, stroke_width);
    }
  });
  switch (bevel) {
    case PlaneBevel::BevelAndGrain:
      paint_bevel_edge(dl, start, end, 24, 6, 4);
      paint_glass_diffusion(dl, start, end);
      break;
    case PlaneBevel::BevelOnly: paint_bevel_edge(dl, start, end, 24, 6, 4); break;
    case PlaneBevel::AgentBevel: {
      if (auto b = agent_bevel_finish(agent_bevel_amount())) {
        paint_bevel_edge(dl, start, end, b->alpha, b->depth, corner_radius);
      }
      paint_glass_diffusion(dl, start, end);
      break;
    }
    default: break;
  }
  return {start, end};
}

std::optional<BevelFinish> agent_bevel_finish(float b) {
  if (!(b > 0.02f)) return std::nullopt;
  return BevelFinish{std::uint8_t(std::min(80.0f, std::round(24.0f * b))), std::min(18.0f, 6.0f * b)};
}

bool pane_backdrop_wanted(ImGuiContext* ctx, std::uint8_t fill_alpha, bool allowed) {
  if (!allowed || NO_PANE_BACKDROP != 0) return false;
  if (!toolkit::drawing_root_viewport(ctx)) return false;
  if ((PANE_SUBSTRATE >> 24) >= 240) return false;
  const GlassScalars g = glass_scalars();
  if (g.material != GlassMaterial::glass) return false;
  if (!std::isfinite(g.frost) || std::clamp(g.frost, 0.0f, 1.0f) * 18.0f < 1.0f) return false;
  return fill_alpha >= 1 && fill_alpha <= 239;
}

float pane_backdrop_saturation() { return glass_scalars().frost_saturation; }

void paint_background_gradient(ImDrawList* painter, ImVec2 min, ImVec2 max, float opacity) {
  const auto pal = palette();
  const auto a = static_cast<std::uint8_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f);
  const ImU32 top = packed(alpha(pal.background_top, a));
  const ImU32 bottom = packed(alpha(pal.background, a));
  painter->AddRectFilledMultiColor(min, max, top, top, bottom, bottom);
}

void paint_modal_finish(ImDrawList* painter, ImVec2 min, ImVec2 max) { paint_bevel_edge(painter, min, max, 24, 6, 4); }

void paint_modal_chrome_hairline(ImDrawList* painter, ImVec2 min, ImVec2 max) {
  painter->AddLine(ImVec2(min.x, max.y), ImVec2(max.x, max.y), toolkit::im_color(alpha(palette().border, 98)), 1.0f);
}

namespace {

std::uint32_t grain_hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

}  // namespace

std::vector<GrainDot> glass_diffusion_dots(ImVec2 min, ImVec2 max, float frost) {
  std::vector<GrainDot> dots;
  const float f = std::clamp(frost, 0.0f, 1.0f);
  const float w = max.x - min.x, h = max.y - min.y;
  if (!(f > 0.02f) || !(w > 0) || !(h > 0)) return dots;
  const float base = std::clamp(std::round(w * h / 18000.0f), 8.0f, 46.0f);
  const int count = std::max(1, int(std::round(std::pow(f, 0.65f) * base)));
  const float intensity = std::pow(f, 0.35f);
  const std::uint32_t s = std::bit_cast<std::uint32_t>(min.x) ^ std::rotl(std::bit_cast<std::uint32_t>(min.y), 7);
  dots.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const bool large = i % 5 == 0;
    const std::uint32_t v = (std::uint32_t(i) * 0x9E3779B9u) ^ s;
    const double hx = double(grain_hash(v)) / 4294967296.0;
    const double hy = double(grain_hash(v ^ 0xA511E9B3u)) / 4294967296.0;
    GrainDot d;
    d.centre = ImVec2(min.x + float(w * hx), min.y + float(h * hy));
    d.radius = large ? 0.8f : 0.45f;
    d.alpha = std::uint8_t(std::min(255.0f, std::round(intensity * (large ? 16.0f : 8.0f))));
    dots.push_back(d);
  }
  return dots;
}

void paint_glass_diffusion(ImDrawList* painter, ImVec2 min, ImVec2 max) {
  const GlassScalars g = glass_scalars();
  if (g.material == GlassMaterial::solid) return;
  const auto dots = glass_diffusion_dots(min, max, g.frost);
  if (dots.empty()) return;
  painter->PushClipRect(min, max, true);
  for (const GrainDot& d : dots) {
    painter->AddCircleFilled(d.centre, d.radius, toolkit::im_color(alpha(Color32{255, 255, 255, 255}, d.alpha)));
  }
  painter->PopClipRect();
}

Color32 mix_towards(Color32 a, Color32 b, float t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    const float v = std::round(float(x) + (float(y) - float(x)) * t);
    return std::uint8_t(std::clamp(v, 0.0f, 255.0f));
  };
  return Color32{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 255};
}

namespace {

PlaneFrame frame_of(Color32 fill, Color32 stroke, float ml, float mr, float mt, float mb, PlaneBevel bevel) {
  PlaneFrame f;
  f.fill = fill;
  f.stroke = stroke;
  f.stroke_width = 1;
  f.margin_left = ml;
  f.margin_right = mr;
  f.margin_top = mt;
  f.margin_bottom = mb;
  f.corner_radius = 4;
  f.bevel = bevel;
  f.backdrop = true;
  return f;
}

FrameShadow black_shadow(std::int8_t x, std::int8_t y, std::uint8_t blur, std::uint8_t a) {
  return FrameShadow{x, y, blur, 0, alpha(Color32{0, 0, 0, 255}, a)};
}

}  // namespace

PlaneFrame inset_frame() {
  const auto pal = palette();
  return frame_of(alpha(pal.inset, themed_alpha(168)), alpha(pal.border, 88), 10, 10, 8, 8, PlaneBevel::BevelOnly);
}

PlaneFrame toolbar_frame() {
  const auto pal = palette();
  return frame_of(alpha(pal.surface_raised, themed_alpha(168)), alpha(pal.border, 98), 10, 10, 7, 7,
                  PlaneBevel::BevelAndGrain);
}

PlaneFrame topbar_frame() {
  const auto pal = palette();
  PlaneFrame f = frame_of(alpha(pal.surface_raised, workspace_titlebar_alpha(210)), alpha(pal.border, 106), 14, 14,
                          11, 11, PlaneBevel::BevelAndGrain);
  f.shadow = black_shadow(0, 9, 24, 50);
  return f;
}

PlaneFrame usage_card_frame() {
  const auto pal = palette();
  return frame_of(alpha(pal.surface, themed_alpha(216)), alpha(pal.border, 100), 12, 12, 8, 8,
                  PlaneBevel::BevelAndGrain);
}

PlaneFrame selectable_compact_inset_frame(bool selected) {
  const auto pal = palette();
  if (!selected) {
    PlaneFrame f = inset_frame();
    f.margin_left = f.margin_right = 8;
    f.margin_top = f.margin_bottom = 5;
    return f;
  }
  return frame_of(alpha(mix_towards(pal.inset, pal.accent, 0.14f), themed_alpha(184)), alpha(pal.accent, 160), 8, 8,
                  5, 5, PlaneBevel::BevelOnly);
}

PlaneFrame agent_card_frame(Color32 activity, bool selected, bool tiled) {
  const auto pal = palette();
  const Color32 rgb{activity.r, activity.g, activity.b, 255};
  PlaneFrame f = frame_of(alpha(mix_towards(pal.panel, rgb, selected ? 0.09f : 0.055f), themed_alpha(228)),
                          selected ? alpha(rgb, 208) : alpha(Color32{255, 255, 255, 255}, 66), 10, 10, 10, 10,
                          PlaneBevel::AgentBevel);
  if (!tiled) f.shadow = black_shadow(0, 14, 30, 102);
  const float bevel = agent_bevel_amount();
  if (tiled && wendrix_gap() < 0.5f && bevel <= 0.02f) {
    f.stroke_width = 0;
    f.stroke = Color32{};
    f.corner_radius = 0;
  } else {
    const float b = std::isnan(bevel) ? 0.0f : std::clamp(bevel, 0.0f, 2.5f);
    f.corner_radius = std::round(4.0f * b);
  }
  return f;
}

PlaneFrame modal_frame() {
  const auto pal = palette();
  PlaneFrame f = frame_of(alpha(pal.surface_raised, themed_alpha(244)), alpha(pal.border, 140), 16, 16, 16, 16,
                          PlaneBevel::Plain);
  f.shadow = black_shadow(0, 18, 38, 128);
  f.backdrop = false;
  return f;
}

PlaneFrame modal_viewport_frame() {
  PlaneFrame f = modal_frame();
  f.shadow = FrameShadow{};
  return f;
}

}  // namespace theme
