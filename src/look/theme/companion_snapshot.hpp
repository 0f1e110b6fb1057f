#pragma once

#include "core/companion/theme_bridge.hpp"
#include "theme/active.hpp"

namespace theme {

// The active theme's colours and surface alphas for the phone companion.
core::companion::theme_bridge::CompanionTheme companion_snapshot();

// A painting colour without its premultiplied alpha.
core::companion::theme_bridge::Rgb unmultiply(Color32 c);

}  // namespace theme
