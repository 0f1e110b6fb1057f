#include "frame/fx_fixtures.hpp"

#include <imgui.h>

#include <string>

#include <epoxy/gl.h>
#include <imgui_internal.h>

#include <atomic>
#include <cmath>

#include "effects/ring_fx_renderer.hpp"
#include "frost/frost.hpp"
#include "theme/backdrop.hpp"
#include "theme/chrome.hpp"
#include "theme/widgets.hpp"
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


// ---- frosted scenes -----------------------------------------------------------

std::atomic<bool> g_frost_ran{false};

// A background renderer as the app's own run the compositor: in prepare,
// canvas blur 0 and the backdrop blur of frost amount 1, with stripes as
// the scene; in paint, the sharp canvas over the whole surface.
class StripesBackground : public vitrel::renderer::CallbackTrait {
 public:
  std::uint64_t frame_id = 0;
  std::array<theme::Color32, 4> stripes{};
  std::array<theme::Color32, 4> corners{};

  void prepare(const vitrel::renderer::ScreenMetrics& screen, vitrel::renderer::CallbackResources& res) override {
    frost::Frost& f = frost::Frost::get(res);
    const float ppp = std::max(screen.pixels_per_point, 0.01f);
    const float backdrop = 1.0f * 18.0f * ppp;
    const std::uint32_t w = std::max<std::uint32_t>(screen.width_px, 1), h = std::max<std::uint32_t>(screen.height_px, 1);
    result_ = f.run(frame_id, w, h, {0, 0, 1, 1}, corners, 0, backdrop, [&] {
      glEnable(GL_SCISSOR_TEST);
      const float stripe = 24.0f * ppp;
      for (int i = 0; float(i) * stripe < float(w); ++i) {
        const auto x0 = GLint(std::lround(float(i) * stripe));
        const auto x1 = GLint(std::lround(float(i + 1) * stripe));
        const theme::Color32 c = stripes[std::size_t(i) % 4];
        glScissor(x0, 0, x1 - x0, GLsizei(h));
        glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      glDisable(GL_SCISSOR_TEST);
    });
    if (result_) g_frost_ran.store(true, std::memory_order_relaxed);
  }

  void paint(const vitrel::renderer::CallbackPaintInfo& info, const vitrel::renderer::CallbackResources& res) override {
    const frost::Frost* f = frost::Frost::find(res);
    if (!f || !result_) return;
    f->draw_composite(*result_, info.screen_size_px[0], info.screen_size_px[1]);
  }

 private:
  std::shared_ptr<frost::BindGroup> result_;
};

// Draws into the fixture's layer through a toolkit window (the glass frames
// paint into the current window's list), so the frame lies over the
// fixture's background whatever layer that is.
template <class F>
void in_fixture_window(const DrawArgs& a, const char* id, const Rect& r, F&& f) {
  const float pad = 80;  // room for the frame's shadow
  ImGui::SetNextWindowPos(ImVec2(r.min_x - pad, r.min_y - pad));
  ImGui::SetNextWindowSize(ImVec2(r.width() + 2 * pad, r.height() + 2 * pad));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pad, pad));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoInputs |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImDrawList* own = w->DrawList;
  w->DrawList = a.layer;
  a.layer->PushClipRectFullScreen();
  try {
    f();
  } catch (...) {
    a.layer->PopClipRect();
    w->DrawList = own;
    ImGui::End();
    ImGui::PopStyleVar(2);
    throw;
  }
  a.layer->PopClipRect();
  w->DrawList = own;
  ImGui::End();
  ImGui::PopStyleVar(2);
}

// A frame around a short centred label, exactly the rectangle's size.
void show_frame_in(const theme::PlaneFrame& frame, const Rect& r) {
  frame.show([&] {
    const float inner_h = std::max(0.0f, r.height() - frame.margin_top - frame.margin_bottom);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const char* label = "Glass frame";
    const ImVec2 size = ImGui::CalcTextSize(label);
    const float inner_w = r.width() - frame.margin_left - frame.margin_right;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + (inner_w - size.x) / 2, at.y + (inner_h - size.y) / 2),
                                        toolkit::im_color(theme::palette().text), label);
    ImGui::Dummy(ImVec2(1, inner_h));
  });
}

std::optional<theme::PlaneFrame> frame_by_name(std::string_view name) {
  const theme::RuntimePalette p = theme::palette();
  if (name == "inset") return theme::inset_frame();
  if (name == "toolbar") return theme::toolbar_frame();
  if (name == "topbar") return theme::topbar_frame();
  if (name == "sidebar") return theme::sidebar_frame();
  if (name == "usage-card") return theme::usage_card_frame();
  if (name == "workspace-titlebar") return theme::workspace_titlebar_frame();
  if (name == "selectable-compact") return theme::selectable_compact_inset_frame(false);
  if (name == "selectable-compact-selected") return theme::selectable_compact_inset_frame(true);
  if (name == "agent-card") return theme::agent_card_frame(p.accent, false, false);
  if (name == "modal") return theme::modal_frame();
  if (name == "modal-viewport") return theme::modal_viewport_frame();
  return std::nullopt;
}

// Two 300 x 160 pane backdrops (radius 8, transparent substrate) either
// side of the centre with a 40-point gap: saturation 1 on the left, 0 on
// the right.
void add_two_panes(const DrawArgs& a) {
  const float cx = (a.window.min_x + a.window.max_x) / 2, cy = (a.window.min_y + a.window.max_y) / 2;
  const std::array<float, 4> left{cx - 20 - 300, cy - 80, cx - 20, cy + 80};
  const std::array<float, 4> right{cx + 20, cy - 80, cx + 20 + 300, cy + 80};
  for (const auto& [rect, saturation] : {std::pair{left, 1.0f}, std::pair{right, 0.0f}}) {
    if (auto shape = frost::pane_backdrop_shape(a.ctx, rect, theme::Color32{}, 8, saturation)) {
      vitrel::renderer::add_paint_callback(a.layer, *shape);
    }
  }
}

const std::vector<std::string>& frame_fixture_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (std::string_view n : frame_builder_names()) v.push_back("frame-" + std::string(n));
    return v;
  }();
  return names;
}

}  // namespace

bool draw_frost_stripes(const DrawArgs& args) {
  const theme::RuntimePalette p = theme::palette();
  auto cb = std::make_unique<StripesBackground>();
  cb->frame_id = args.ctx ? toolkit::pass_number(args.ctx) : 0;
  cb->stripes = {p.accent, p.accent_secondary, p.cyan, p.warning};
  cb->corners = {p.background_top, p.background_top, p.background, p.background};
  const vitrel::renderer::Rect whole{args.window.min_x, args.window.min_y, args.window.max_x, args.window.max_y};
  vitrel::renderer::add_paint_callback(args.layer, vitrel::Callback::new_paint_callback(whole, std::move(cb)));
  // A frame is drawn before it is painted: keep frames coming until the
  // compositor has run.
  if (!g_frost_ran.load(std::memory_order_relaxed) && args.ctx) toolkit::request_repaint_after(args.ctx, 0);
  return g_frost_ran.load(std::memory_order_relaxed);
}

const std::vector<std::string_view>& frame_builder_names() {
  static const std::vector<std::string_view> names = {"inset",
                                                      "toolbar",
                                                      "topbar",
                                                      "sidebar",
                                                      "usage-card",
                                                      "workspace-titlebar",
                                                      "selectable-compact",
                                                      "selectable-compact-selected",
                                                      "agent-card",
                                                      "modal",
                                                      "modal-viewport"};
  return names;
}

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
    v.push_back({"frost-stripes", draw_frost_stripes});
    v.push_back({"frost-pane", [](const DrawArgs& a) {
                   const bool ready = draw_frost_stripes(a);
                   add_two_panes(a);
                   return ready;
                 }});
    const auto& frame_names = frame_fixture_names();
    for (std::size_t i = 0; i < frame_names.size(); ++i) {
      const std::string_view builder = frame_builder_names()[i];
      v.push_back({frame_names[i], [builder](const DrawArgs& a) {
                     const bool ready = draw_frost_stripes(a);
                     const Rect r = centred(a.window, 300, 160);
                     if (auto frame = frame_by_name(builder)) {
                       in_fixture_window(a, "##fx-frame", r, [&] { show_frame_in(*frame, r); });
                     }
                     return ready;
                   }});
    }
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
    // Agent-card glass frames over the striped background; without the
    // effect the same frames with backdrops suppressed.
    BenchScene frost_panes{"frost-panes",
                           [](const DrawArgs& a, const Rect& pane, bool with_effect) {
                             const std::string id = "##frost-pane-" + std::to_string(int(pane.min_x)) + "-" +
                                                    std::to_string(int(pane.min_y));
                             const theme::PlaneFrame frame =
                                 theme::agent_card_frame(theme::palette().accent, false, false);
                             std::optional<theme::NoPaneBackdrop> off;
                             if (!with_effect) off.emplace();
                             in_fixture_window(a, id.c_str(), pane, [&] { show_frame_in(frame, pane); });
                           },
                           [](const DrawArgs& a) { draw_frost_stripes(a); }};
    v.push_back(std::move(frost_panes));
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
