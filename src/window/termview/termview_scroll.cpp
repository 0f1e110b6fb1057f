// The terminal view's own scrolling: smooth settling of wheel and page
// scrolls, the scrollback bar and who owns the wheel.
#include <algorithm>
#include <cmath>

#include "termview/termview.hpp"

namespace termview {

namespace {

// Rounds halves away from zero.
float round_away(float v) { return std::round(v); }

Color scaled_color(Color c, float f) {
  auto s = [f](std::uint8_t v) { return std::uint8_t(std::min(std::lround(float(v) * f), 255L)); };
  return Color{s(c.r), s(c.g), s(c.b), s(c.a)};
}

}  // namespace

bool settle_smooth_scroll(SmoothScroll& s, float dt, bool visible, const MoveView& move) {
  if (s.idle()) return false;
  if (!visible) {
    const int n = int(round_away(s.pending + s.offset));
    if (n != 0) move(n);
    s.clear();
    return false;
  }
  dt = std::clamp(std::isfinite(dt) ? dt : 0.0f, 0.0f, 0.05f);
  const float k = std::exp(-dt / 0.06f);
  const float remaining = (s.pending - s.offset) * k;
  const float moved = s.pending - remaining;
  const float whole = round_away(moved);
  s.pending -= whole;
  s.offset = moved - whole;
  if (s.pending == 0 && std::fabs(remaining) < 0.02f) s.offset = 0;
  if (whole != 0) {
    const int changed = move(int(whole));
    if (changed != int(whole)) {
      s.pending = 0;
      s.offset = std::clamp(s.offset, -0.95f, 0.95f);
    }
  }
  return !s.idle();
}

float autoscroll_lines(float y, float body_min_y, float body_max_y, float cell_height, float dt) {
  if (!std::isfinite(y)) return 0;
  dt = std::clamp(std::isfinite(dt) ? dt : 0.0f, 0.0f, 0.05f);
  float d = 0;
  if (y < body_min_y + 6) {
    d = (body_min_y + 6) - y;
  } else if (y > body_max_y - 6) {
    d = -(y - (body_max_y - 6));
  } else {
    return 0;
  }
  return std::clamp(d / std::max(cell_height, 1.0f), -5.0f, 5.0f) * 12.0f * dt;
}

std::array<std::size_t, 2> forwarded_bar_depth(const scroll_track::ForwardedScroll& f) {
  const std::size_t position = f.offset;
  const std::size_t depth = std::max<std::size_t>(f.settled.value_or(f.max_offset), position);
  return {depth, position};
}

std::optional<BarLayout> scrollback_bar_layout(const BarInputs& in) {
  if (!in.shows_bar) return std::nullopt;
  const bool has_local = in.history > 0 && !in.alt_screen;
  if (!in.host_bar && !has_local) return std::nullopt;
  BarLayout b;
  b.local = has_local;
  if (b.local) {
    b.depth = in.history;
    b.position = in.display_offset;
    b.has_history = true;
  } else if (in.forwarded) {
    b.depth = (*in.forwarded)[0];
    b.position = (*in.forwarded)[1];
    b.has_history = true;
  }
  b.track = window_frame::RectF{{in.body.max.x - 8, in.body.min.y}, {in.body.max.x, in.body.max.y}};
  const float track_h = std::max(b.track.max.y - b.track.min.y, 0.0f);
  const float rows = float(std::max<std::uint16_t>(in.view_rows, 1));
  const float want = rows / (float(b.depth) + rows) * track_h;
  b.thumb_len = track_h < 24 ? track_h : std::clamp(want, 24.0f, track_h);
  b.free = std::max(track_h - b.thumb_len, 0.0f);
  const float f = b.depth == 0 ? 0.0f : float(b.depth - std::min(b.position, b.depth)) / float(b.depth);
  b.thumb_top = b.track.min.y + b.free * f;
  return b;
}

float bar_grab(const BarLayout& bar, window_frame::Vec2 p) {
  const bool in_track = p.x >= bar.track.min.x && p.x <= bar.track.min.x + 8;
  if (in_track && p.y >= bar.thumb_top && p.y <= bar.thumb_top + bar.thumb_len) return p.y - bar.thumb_top;
  return bar.thumb_len / 2;
}

std::size_t bar_target(const BarLayout& bar, std::size_t history, float grab, float y) {
  if (!(bar.free > 0)) return history;
  const float top = std::clamp(y - grab, bar.track.min.y, bar.track.min.y + bar.free);
  const double t = double(history) - std::round(double(history) * double(top - bar.track.min.y) / double(bar.free));
  return std::size_t(std::clamp(t, 0.0, double(history)));
}

bool bar_visible(bool bar_hovered, bool bar_dragged, bool host_bar, bool body_hovered, std::size_t position) {
  return bar_hovered || bar_dragged || host_bar || body_hovered || position != 0;
}

bool wheel_handled(const WheelOwnership& w) {
  if (!w.input || w.ctrl_or_command || w.grid_drag_bypass) return false;
  if (w.selected_only) return w.selected && (w.bar_shown_active || w.body_hovered);
  return (w.body_hovered && (w.selected || w.scrolls_unselected)) || w.bar_shown_active;
}

bool scrollback_wheel(SmoothScroll& s, std::int32_t steps, float delta_y, std::size_t display_offset,
                      std::size_t history, bool chain_to_grid) {
  const float dir = steps != 0 ? float(steps) : delta_y;
  const float position = std::clamp(s.pending + float(display_offset), 0.0f, float(history));
  const bool can = (dir > 0 && position < float(history)) || (dir < 0 && position > 0) || dir == 0;
  if (!can) return !chain_to_grid;
  if (steps != 0) s.pending += float(steps);
  return true;
}

std::vector<BarShape> scrollback_bar_shapes(const ScrollbackBar& bar, const std::vector<term_search::RulerTick>& ticks,
                                            const theme::RuntimePalette& palette, Color search_current,
                                            Color search_ruler) {
  std::vector<BarShape> out;
  if (bar.active) {
    out.push_back({bar.track, scaled_color(palette.surface, 0.65f)});
  } else if (bar.host_bar) {
    out.push_back({bar.track, scaled_color(palette.surface, 0.35f)});
  }
  const float track_w = bar.track.max.x - bar.track.min.x;
  for (const auto& t : ticks) {
    const float inset = t.current ? 0.5f : 1.5f;
    const float x = bar.track.min.x + inset;
    out.push_back({{{x, t.y - 1}, {x + std::max(track_w - 2 * inset, 1.0f), t.y + 1}},
                   t.current ? search_current : search_ruler});
  }
  const Color thumb = bar.active        ? scaled_color(palette.accent, 0.85f)
                      : bar.has_history ? scaled_color(palette.text_dim, 0.45f)
                                        : scaled_color(palette.text_dim, 0.32f);
  out.push_back({bar.thumb, thumb});
  return out;
}

}  // namespace termview
