#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

// The terminal frames the phone companion shows.
namespace core::companion::frames {

using Rgb = std::array<std::uint8_t, 3>;

// One run of equally styled terminal text on a frame row; colours carry no
// alpha.
struct Run {
  std::string text;
  std::optional<Rgb> underline;
  bool strike = false;
  Rgb fg{};
  Rgb bg{};
  bool operator==(const Run&) const = default;

  // [text, "r, g, b" foreground, "r, g, b" background, flags, underline
  // colour when underlined]; flags: 1 underline, 2 strike.
  nlohmann::ordered_json to_json() const;
};

}  // namespace core::companion::frames
