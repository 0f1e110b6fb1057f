#include "motion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace motion {

namespace {

struct Appearance {
  std::uint64_t pass = 0;
  double start = 0;
};

// Progress of the element's current appearance; asks for the next frame
// while it is below 1.
float progress(ImGuiContext* ctx, toolkit::Id id, float duration) {
  const std::uint64_t pass = toolkit::pass_number(ctx);
  const double now = toolkit::input_time(ctx);
  double start = now;
  if (const auto* e = toolkit::temp_get<Appearance>(ctx, id)) {
    const std::uint64_t next = e->pass == std::numeric_limits<std::uint64_t>::max() ? e->pass : e->pass + 1;
    if (next >= pass) start = e->start;
  }
  toolkit::temp_insert(ctx, id, Appearance{pass, start});
  const float d = std::isnan(duration) ? 0.001f : std::max(duration, 0.001f);
  const float p = std::clamp(float(now - start) / d, 0.0f, 1.0f);
  if (p < 1.0f) toolkit::request_repaint_after(ctx, 0.016);
  return p;
}

}  // namespace

float entrance_curve(float p) {
  const float q = 1.0f - p;
  return std::max(1.0f - q * q * q, 0.02f);
}

float badge_curve(float p) {
  if (p >= 1.0f) return 1.0f;
  const float v = p - 1.0f;
  return std::max(1.0f + 2.70158f * v * v * v + 1.70158f * v * v, 0.02f);
}

float entrance_alpha(ImGuiContext* ctx, toolkit::Id id, float duration) {
  return entrance_curve(progress(ctx, id, duration));
}

float badge_pop(ImGuiContext* ctx, toolkit::Id id, float duration) { return badge_curve(progress(ctx, id, duration)); }

}  // namespace motion
