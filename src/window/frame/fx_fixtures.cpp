#include "frame/fx_fixtures.hpp"

#include <imgui.h>

#include <string>

#include "effects/ring_fx_renderer.hpp"
#include "theme/active.hpp"
#include "theme/activity.hpp"
#include "theme/apply.hpp"
#include "theme/fonts.hpp"
#include "theme/shadow.hpp"
#include "toolkit.hpp"
#include "util/utf8.hpp"

namespace fx_fixtures {

namespace {

using toolkit::Pos2;

toolkit::RectShape framed(const Rect& r, float radius, theme::Color32 fill, theme::Color32 stroke) {
  toolkit::RectShape s;
  s.min = {r.min_x, r.min_y};
  s.max = {r.max_x, r.max_y};
  s.corner_radius = toolkit::CornerRadius::same(radius);
  s.fill = fill;
  s.stroke_width = 1;
  s.stroke_color = stroke;
  return s;
}

Rect centred(const Rect& window, float w, float h) {
  const float cx = (window.min_x + window.max_x) / 2, cy = (window.min_y + window.max_y) / 2;
  return Rect{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

ImU32 im(theme::Color32 c) {
  // Opaque palette colours need no unmultiplying.
  return IM_COL32(c.r, c.g, c.b, c.a);
}

// A panel in the window look, with or without the window shadow.
void draw_panel(ImDrawList* layer, const Rect& r, bool shadow) {
  const theme::Visuals v = theme::visuals_for(theme::active_theme(), theme::palette());
  toolkit::ShapeList shapes;
  if (shadow) shapes.push_back({theme::window_shadow({r.min_x, r.min_y}, {r.max_x, r.max_y}, v.window_corner_radius)});
  shapes.push_back({framed(r, v.window_corner_radius, v.window_fill, v.window_stroke)});
  toolkit::paint(layer, std::move(shapes));
}

bool draw_text_styles(const DrawArgs& a) {
  const theme::RuntimePalette p = theme::palette();
  struct Row {
    theme::TextStyle style;
    const char* label;
  };
  const Row rows[] = {{theme::TextStyle::Heading, "Heading 21"},
                      {theme::TextStyle::Body, "Body 13"},
                      {theme::TextStyle::Button, "Button 12.5"},
                      {theme::TextStyle::Small, "Small 11"},
                      {theme::TextStyle::Monospace, "Monospace 12.5"}};
  std::string chars;
  for (char32_t c : theme::fixed_text_characters()) {
    util::utf8::append(chars, c);
    chars.push_back(' ');
  }
  float y = a.window.min_y + 40;
  const float x = a.window.min_x + 40;
  for (const Row& row : rows) {
    ImFont* font = theme::text_font(row.style);
    const float size = theme::text_style_size(row.style);
    const std::string line = std::string(row.label) + "  " + chars;
    a.layer->AddText(font, size, ImVec2(x, y), im(p.text), line.c_str());
    y += size * 2.2f;
  }
  return true;
}

// The card with one border effect in the agents' "working" colour, at
// strength 1 and width scale 1.
void draw_ring_card(const DrawArgs& a, const Rect& card, std::uint8_t effect, bool no_bleed) {
  draw_card(a.layer, card);
  const theme::ActivityPaint paint = theme::activity_paint(theme::ActivitySurface::agents);
  ring_fx_renderer::RingRequest req;
  req.rect = {card.min_x, card.min_y, card.max_x, card.max_y};
  req.corner_radius = 8;
  req.color = theme::activity_color_with_style("working", true, paint.theme);
  req.time = a.time;
  req.strength = 1;
  req.width_scale = 1;
  req.effect = effect;
  req.no_bleed = no_bleed ? 1 : 0;
  ring_fx_renderer::add_ring_with_activity(ring_fx_renderer::RingPainter::current(a.layer), req, paint.theme);
}

// "ring-NAME" and "ring-NAME-no-bleed" for every effect, kept for the
// tables' string views.
const std::vector<std::string>& ring_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (std::uint8_t i = 0; i < ring_fx_renderer::kEffectCount; ++i) {
      v.push_back("ring-" + std::string(ring_fx_renderer::effect_name(i)));
      v.push_back(v.back() + "-no-bleed");
    }
    return v;
  }();
  return names;
}

}  // namespace

Rect card_rect(const Rect& window) { return centred(window, 200, 120); }

void draw_card(ImDrawList* layer, const Rect& card) {
  const theme::RuntimePalette p = theme::palette();
  toolkit::paint(layer, {toolkit::Shape{framed(card, 8, p.surface_raised, p.border)}});
}

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> table = {
      {"card",
       [](const DrawArgs& a) {
         draw_card(a.layer, card_rect(a.window));
         return true;
       }},
      {"text-styles", draw_text_styles},
      {"soft-shadow",
       [](const DrawArgs& a) {
         draw_panel(a.layer, centred(a.window, 400, 300), true);
         return true;
       }},
  };
  static const std::vector<Fixture> with_rings = [] {
    std::vector<Fixture> v = table;
    const auto& names = ring_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto effect = std::uint8_t(i / 2);
      const bool no_bleed = i % 2 == 1;
      v.push_back({names[i], [effect, no_bleed](const DrawArgs& a) {
                     draw_ring_card(a, card_rect(a.window), effect, no_bleed);
                     return true;
                   }});
    }
    return v;
  }();
  return with_rings;
}

std::optional<std::string_view> fixture_name(std::string_view scene) {
  if (scene.substr(0, 3) != "fx-") return std::nullopt;
  return scene.substr(3);
}

bool draw_scene(std::string_view name, const DrawArgs& args) {
  const theme::Color32 bg = theme::palette().background;
  args.layer->AddRectFilled(ImVec2(args.window.min_x, args.window.min_y), ImVec2(args.window.max_x, args.window.max_y),
                            im(bg));
  for (const auto& f : fixtures()) {
    if (f.name == name) return f.draw(args);
  }
  return true;
}

const std::vector<BenchScene>& bench_scenes() {
  static const std::vector<BenchScene> table = {
      {"soft-shadow",
       [](const DrawArgs& a, const Rect& pane, bool with_effect) {
         draw_panel(a.layer, pane, with_effect);
         const theme::RuntimePalette p = theme::palette();
         a.layer->AddText(theme::text_font(theme::TextStyle::Body), 13, ImVec2(pane.min_x + 14, pane.min_y + 14),
                          im(p.text), "Pane");
       }},
  };
  static const std::vector<BenchScene> with_rings = [] {
    std::vector<BenchScene> v = table;
    const auto& names = ring_names();
    for (std::size_t i = 0; i < names.size(); i += 2) {
      const auto effect = std::uint8_t(i / 2);
      v.push_back({names[i], [effect](const DrawArgs& a, const Rect& pane, bool with_effect) {
                     if (with_effect) draw_ring_card(a, pane, effect, false);
                     else draw_card(a.layer, pane);
                   }});
    }
    return v;
  }();
  return with_rings;
}

}  // namespace fx_fixtures
