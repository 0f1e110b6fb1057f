#include "theme/activity.hpp"

namespace theme {

namespace {

constexpr std::string_view kFxWire[] = {
    "none",   "glow",  "sphere-pulse", "pulse-inner", "rotate", "metal", "electric",
    "dash",   "trace", "shimmer",      "flame",       "aurora", "scan",  "neon",
    "prism",  "ripple", "ember",       "starlight",   "tide",   "motes"};

constexpr auto kFxAccepted = [] {
  std::array<fields::EnumName, kActivityFxCount> a{};
  for (std::size_t i = 0; i < kActivityFxCount; ++i) {
    a[i] = {kFxWire[i], static_cast<std::uint8_t>(i)};
  }
  return a;
}();

constexpr fields::EnumSpec kFxSpec{"ActivityFx", kFxWire, kFxAccepted};

}  // namespace

const fields::EnumSpec& enum_spec(ActivityFx) { return kFxSpec; }

bool ActivityStack::contains(ActivityFx fx) const {
  for (ActivityFx f : *this) {
    if (f == fx) return true;
  }
  return false;
}

bool ActivityStack::operator==(const ActivityStack& o) const {
  if (count != o.count) return false;
  for (std::uint8_t i = 0; i < count; ++i) {
    if (slots[i] != o.slots[i]) return false;
  }
  return true;
}

ActivityStack ActivityModeStyle::stack() const {
  ActivityStack s;
  auto take = [&](ActivityFx fx) {
    if (fx == ActivityFx::none || s.count == s.slots.size() || s.contains(fx)) return;
    s.slots[s.count++] = fx;
  };
  take(effect);
  for (ActivityFx fx : extra_effects) take(fx);
  if (s.count == 0) {
    s.slots[0] = ActivityFx::none;
    s.count = 1;
  }
  return s;
}

void sanitize_value(ActivityModeStyle& style) {
  const ActivityStack s = style.stack();
  style.effect = s.slots[0];
  style.extra_effects.assign(s.begin() + 1, s.end());
}

ActivityTheme theme_activity_stacked(std::span<const ActivityFx> idle,
                                     std::span<const ActivityFx> working,
                                     std::span<const ActivityFx> needs_response,
                                     std::span<const ActivityFx> complete,
                                     std::span<const ActivityFx> supervising) {
  auto style = [](std::span<const ActivityFx> list) {
    ActivityModeStyle s;
    s.effect = ActivityFx::none;
    s.extra_effects.assign(list.begin(), list.end());
    sanitize_value(s);
    return s;
  };
  ActivityTheme t;
  t.idle = style(idle);
  t.working = style(working);
  t.needs_response = style(needs_response);
  t.complete = style(complete);
  t.supervising = style(supervising);
  t.synced = true;
  return t;
}

ActivityTheme ActivityTheme::sanitized() const {
  ActivityTheme t = *this;
  fields::sanitize(t);
  return t;
}

WorkspaceActivityTheme WorkspaceActivityTheme::sanitized() const {
  WorkspaceActivityTheme w = *this;
  fields::sanitize(w);
  return w;
}

}  // namespace theme
