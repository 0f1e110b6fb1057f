#pragma once

#include "toolkit.hpp"

struct ImGuiContext;

// Entrance easings for elements that animate in when they first appear. Each
// remembers per id when the element started to show, starts again after a
// pass without it, and asks for frames until it is done. An id serves one
// helper at a time.
namespace motion {

// 0.02 .. 1, ease-out cubic over the duration in seconds.
float entrance_alpha(ImGuiContext* ctx, toolkit::Id id, float duration);
// 0.02 .. about 1.1 .. 1, ease-out with overshoot over the duration.
float badge_pop(ImGuiContext* ctx, toolkit::Id id, float duration);

// The curves on a progress p in 0..1.
float entrance_curve(float p);
float badge_curve(float p);

}  // namespace motion
