#include "theme/companion_snapshot.hpp"

#include <algorithm>

namespace theme {

namespace tb = core::companion::theme_bridge;

tb::Rgb unmultiply(Color32 c) {
  if (c.a == 0 || c.a == 255) return tb::Rgb{c.r, c.g, c.b};
  const float k = 255.0f / static_cast<float>(c.a);
  auto ch = [&](std::uint8_t v) {
    const float x = static_cast<float>(v) * k + 0.5f;
    return static_cast<std::uint8_t>(std::min(255.0f, std::trunc(x)));
  };
  return tb::Rgb{ch(c.r), ch(c.g), ch(c.b)};
}

tb::CompanionTheme companion_snapshot() {
  const ThemeDefinition theme = active_theme();
  const RuntimePalette p = palette();
  tb::CompanionTheme s;
  s.revision = THEME_REVISION.load(std::memory_order_relaxed);
  s.id = theme.id;
  s.name = theme.name;
  s.plane_alpha = themed_alpha(158);
  s.topbar_alpha = themed_alpha(210);
  s.sidebar_alpha = themed_alpha(232);
  s.card_alpha = themed_alpha(228);
  s.input_alpha = themed_alpha(168);
  s.terminal_alpha = cli_surface_alpha();
  s.bevel = theme.agent_bevel;
  if (theme.material == GlassMaterial::solid) {
    s.material = tb::kMaterialSolid;
  } else {
    s.material = theme.frost < 0.5f ? tb::kMaterialTransparent : tb::kMaterialFrosted;
  }
  s.background = unmultiply(p.background);
  s.background_top = unmultiply(p.background_top);
  s.panel = unmultiply(p.panel);
  s.surface = unmultiply(p.surface);
  s.surface_raised = unmultiply(p.surface_raised);
  s.border = unmultiply(p.border);
  s.text = unmultiply(p.text);
  s.text_dim = unmultiply(p.text_dim);
  s.text_muted = unmultiply(p.text_muted);
  s.accent = unmultiply(p.accent);
  s.accent_secondary = unmultiply(p.accent_secondary);
  s.cyan = unmultiply(p.cyan);
  s.warning = unmultiply(p.warning);
  s.success = unmultiply(p.success);
  s.error = unmultiply(p.error);
  s.inset = unmultiply(p.inset);
  s.terminal_background = unmultiply(p.terminal_background);
  s.terminal_foreground = unmultiply(p.terminal_foreground);
  s.terminal_cursor = unmultiply(p.terminal_cursor);
  s.terminal_selection_background = unmultiply(p.terminal_selection_background);
  s.terminal_selection_foreground = unmultiply(p.terminal_selection_foreground);
  const float luma = (0.2126f * static_cast<float>(s.background.r) +
                      0.7152f * static_cast<float>(s.background.g) +
                      0.0722f * static_cast<float>(s.background.b)) /
                     255.0f;
  s.light = luma > 0.55f;
  auto tint = [](std::size_t i) {
    const ThemeColor c = activity_tint(i);
    return tb::Rgb{c.r, c.g, c.b};
  };
  s.working_tint = tint(0);
  s.attention_tint = tint(1);
  s.completed_tint = tint(2);
  s.waiting_tint = tint(3);
  s.offline_tint = tint(4);
  std::transform(p.terminal_ansi.begin(), p.terminal_ansi.end(), s.ansi.begin(), unmultiply);
  return s;
}

}  // namespace theme
