#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "theme/color32.hpp"

struct ImGuiContext;
struct ImDrawList;

// Frosted backdrops of themed pane frames, and the switch that suppresses
// them while a dialog draws.
namespace theme {

// While above zero no themed pane frame draws a frosted backdrop.
inline thread_local std::uint32_t NO_PANE_BACKDROP = 0;

// Raises the counter (saturating) for its lifetime; lowers it (never below
// zero) on every way out, an exception included.
class NoPaneBackdrop {
 public:
  NoPaneBackdrop() {
    if (NO_PANE_BACKDROP < std::numeric_limits<std::uint32_t>::max()) ++NO_PANE_BACKDROP;
  }
  ~NoPaneBackdrop() {
    if (NO_PANE_BACKDROP > 0) --NO_PANE_BACKDROP;
  }
  NoPaneBackdrop(const NoPaneBackdrop&) = delete;
  NoPaneBackdrop& operator=(const NoPaneBackdrop&) = delete;
};

// The premultiplied colour already laid beneath the content being drawn on
// this thread, red in the lowest byte and alpha in the highest.
inline thread_local std::uint32_t PANE_SUBSTRATE = 0;

constexpr std::uint32_t pack_substrate(Color32 c) {
  return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
}
constexpr Color32 unpack_substrate(std::uint32_t w) {
  return Color32{std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
}
// A premultiplied fill over what lies beneath, per channel:
// min(255, fill + floor(old x (255 - fill alpha) / 255)).
std::uint32_t composite_substrate(Color32 fill, std::uint32_t beneath);

// Composites a fill over PANE_SUBSTRATE for its lifetime and puts the old
// value back on every way out, an exception included. A transparent fill
// changes nothing.
class PaneSubstrate {
 public:
  explicit PaneSubstrate(Color32 fill);
  ~PaneSubstrate() {
    if (changed_) PANE_SUBSTRATE = saved_;
  }
  PaneSubstrate(const PaneSubstrate&) = delete;
  PaneSubstrate& operator=(const PaneSubstrate&) = delete;

 private:
  std::uint32_t saved_ = 0;
  bool changed_ = false;
};

// The window installs this at start: it adds a frosted backdrop shape for
// a pane (rectangle min x, min y, max x, max y and radius in points) to the
// layer, and says whether it did. Without it no backdrop is drawn.
using PaneBackdropHook = bool (*)(ImGuiContext* ctx, ImDrawList* layer, std::array<float, 4> rect,
                                  Color32 substrate, float radius, float saturation);
void set_pane_backdrop_hook(PaneBackdropHook hook);
PaneBackdropHook pane_backdrop_hook();

}  // namespace theme
