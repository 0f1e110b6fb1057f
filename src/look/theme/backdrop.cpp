#include "theme/backdrop.hpp"

#include <algorithm>
#include <atomic>

namespace theme {

namespace {
std::atomic<PaneBackdropHook> g_hook{nullptr};
}  // namespace

std::uint32_t composite_substrate(Color32 fill, std::uint32_t beneath) {
  const Color32 old = unpack_substrate(beneath);
  const std::uint64_t keep = 255u - fill.a;
  auto ch = [keep](std::uint8_t f, std::uint8_t o) {
    // old x keep / 255 as a multiply and shift.
    const std::uint64_t scaled = (std::uint64_t(o) * keep * 32897u) >> 23;
    return std::uint8_t(std::min<std::uint64_t>(255, f + scaled));
  };
  return pack_substrate(Color32{ch(fill.r, old.r), ch(fill.g, old.g), ch(fill.b, old.b), ch(fill.a, old.a)});
}

PaneSubstrate::PaneSubstrate(Color32 fill) {
  if (fill.a == 0) return;
  saved_ = PANE_SUBSTRATE;
  changed_ = true;
  PANE_SUBSTRATE = composite_substrate(fill, saved_);
}

void set_pane_backdrop_hook(PaneBackdropHook hook) { g_hook.store(hook, std::memory_order_release); }
PaneBackdropHook pane_backdrop_hook() { return g_hook.load(std::memory_order_acquire); }

}  // namespace theme
