#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

// Grok's terminal look, chosen by the user and read when a Grok pane starts.
namespace backend::engines::grok {

enum class GrokAppearance : std::uint8_t { Minimal = 0, Standard = 1, StandardMapped = 2 };

// "minimal" and "standard"; any other text "standard-mapped".
inline GrokAppearance appearance_from(std::string_view word) {
  if (word == "minimal") return GrokAppearance::Minimal;
  if (word == "standard") return GrokAppearance::Standard;
  return GrokAppearance::StandardMapped;
}

inline std::atomic<GrokAppearance> GROK_APPEARANCE{GrokAppearance::StandardMapped};

}  // namespace backend::engines::grok
