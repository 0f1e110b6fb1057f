#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "theme/active.hpp"

// Themed widgets shared by dialogs and prompts.
namespace theme {

// The accent-filled button of a prompt's default choice; true when clicked.
// A zero size fits the label.
bool primary_button_owned(const std::string& label, float width = 0, float height = 0);

// Which glass finish a frame paints over its content.
enum class PlaneBevel : std::uint8_t { BevelAndGrain = 0, BevelOnly = 1, AgentBevel = 2, Plain = 3 };

// A frame's shadow: offset, blur and spread in points, premultiplied colour.
struct FrameShadow {
  std::int8_t offset_x = 0, offset_y = 0;
  std::uint8_t blur = 0, spread = 0;
  Color32 color;
  bool operator==(const FrameShadow&) const = default;
};

// What PlaneFrame::show gives back: the framed rectangle and the content's
// value.
template <class R>
struct InnerResponse {
  ImVec2 min, max;
  R inner;
};
template <>
struct InnerResponse<void> {
  ImVec2 min, max;
};

// A themed glass frame drawn around caller content: an optional frosted
// backdrop, shadow, fill, outline, inner margins and the glass finish.
// Colours are premultiplied.
struct PlaneFrame {
  Color32 fill;
  Color32 stroke;
  float stroke_width = 1;
  float margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
  float corner_radius = 0;  // the same on every corner
  FrameShadow shadow;
  PlaneBevel bevel = PlaneBevel::Plain;
  bool backdrop = false;  // whether a frosted backdrop may go beneath

  // Draws the content inside the margins across the available width; the
  // frame lies below it and the finish over it. PANE_SUBSTRATE holds the
  // fill composited over it while the content draws, and is restored on
  // every way out.
  template <class F>
  auto show(F&& content) const -> InnerResponse<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      const auto r = show_content([&] { content(); });
      return {r.first, r.second};
    } else {
      std::optional<R> value;
      const auto r = show_content([&] { value.emplace(content()); });
      return {r.first, r.second, std::move(*value)};
    }
  }

 private:
  std::pair<ImVec2, ImVec2> show_content(const std::function<void()>& content) const;
};

// Whether a frame with this fill alpha and backdrop flag gets a frosted
// backdrop in this context now.
bool pane_backdrop_wanted(ImGuiContext* ctx, std::uint8_t fill_alpha, bool allowed);
// The active theme's frost_saturation.
float pane_backdrop_saturation();

// The active palette's background gradient over a rectangle, at an opacity.
void paint_background_gradient(ImDrawList* painter, ImVec2 min, ImVec2 max, float opacity);

// The standard bevel over a shown modal window or area, on its layer.
void paint_modal_finish(ImDrawList* painter, ImVec2 min, ImVec2 max);

// The hairline under a modal's title bar.
void paint_modal_chrome_hairline(ImDrawList* painter, ImVec2 min, ImVec2 max);

// One grain dot of the glass diffusion: centre, radius and white alpha.
struct GrainDot {
  ImVec2 centre;
  float radius = 0;
  std::uint8_t alpha = 0;
};
// The dots over a rectangle at a frost amount (nothing at frost 0.02 or
// less): a pure function of the rectangle and the frost.
std::vector<GrainDot> glass_diffusion_dots(ImVec2 min, ImVec2 max, float frost);
// Paints the grain over a rectangle, clipped to it, on glass themes.
void paint_glass_diffusion(ImDrawList* painter, ImVec2 min, ImVec2 max);

// The agent cards' bevel at an agent_bevel amount: alpha min(80, round(24
// b)) and depth min(18, 6 b); nothing at 0.02 or less.
struct BevelFinish {
  std::uint8_t alpha = 0;
  float depth = 0;
  bool operator==(const BevelFinish&) const = default;
};
std::optional<BevelFinish> agent_bevel_finish(float amount);

// The builders of the standard frames; each reads the palette and the
// active theme when called.
PlaneFrame inset_frame();
PlaneFrame toolbar_frame();
PlaneFrame topbar_frame();
PlaneFrame usage_card_frame();
PlaneFrame selectable_compact_inset_frame(bool selected);
// Only the colour's red, green and blue are used.
PlaneFrame agent_card_frame(Color32 activity, bool selected, bool tiled);
// Plain toolkit frames of dialogs (their bevel and backdrop are unused).
PlaneFrame modal_frame();
PlaneFrame modal_viewport_frame();

// A colour's red, green and blue mixed t towards another's (rounded,
// opaque).
Color32 mix_towards(Color32 a, Color32 b, float t);

}  // namespace theme
