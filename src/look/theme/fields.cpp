#include "theme/fields.hpp"

namespace theme::fields {

float clamp(float v, Range r) {
  if (!std::isfinite(v)) return r.fallback;
  return std::max(r.lo, std::min(r.hi, v));
}

float round_half_away(float v) {
  // std::round rounds halves away from zero and keeps NaN and infinities.
  return std::round(v);
}

std::optional<std::uint8_t> EnumSpec::parse(std::string_view name) const {
  for (const auto& a : accepted) {
    if (a.name == name) return a.value;
  }
  if (catch_all >= 0) return static_cast<std::uint8_t>(catch_all);
  return std::nullopt;
}

}  // namespace theme::fields
