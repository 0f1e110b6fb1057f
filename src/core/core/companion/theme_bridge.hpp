#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// What the phone companion is told of the desktop's active theme.
namespace core::companion::theme_bridge {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Material codes of CompanionTheme::material.
inline constexpr std::uint8_t kMaterialSolid = 0;
inline constexpr std::uint8_t kMaterialTransparent = 1;
inline constexpr std::uint8_t kMaterialFrosted = 2;

// The colours of the active theme with ready-made surface alphas.
struct CompanionTheme {
  std::string id;
  std::string name;
  std::uint64_t revision = 0;
  std::array<Rgb, 16> ansi{};
  float bevel = 1.0f;
  std::uint8_t plane_alpha = 255;
  std::uint8_t topbar_alpha = 255;
  std::uint8_t sidebar_alpha = 255;
  std::uint8_t card_alpha = 255;
  std::uint8_t input_alpha = 255;
  std::uint8_t terminal_alpha = 255;
  bool light = false;
  std::uint8_t material = kMaterialSolid;
  Rgb background;
  Rgb background_top;
  Rgb panel;
  Rgb surface;
  Rgb surface_raised;
  Rgb border;
  Rgb text;
  Rgb text_dim;
  Rgb text_muted;
  Rgb accent;
  Rgb accent_secondary;
  Rgb cyan;
  Rgb warning;
  Rgb success;
  Rgb error;
  Rgb inset;
  Rgb terminal_background;
  Rgb terminal_foreground;
  Rgb terminal_cursor;
  Rgb terminal_selection_background;
  Rgb terminal_selection_foreground;
  Rgb working_tint;
  Rgb attention_tint;
  Rgb completed_tint;
  Rgb waiting_tint;
  Rgb offline_tint;

  friend bool operator==(const CompanionTheme&, const CompanionTheme&) = default;
};

// The revision of the stored snapshot, none before the first publish.
std::optional<std::uint64_t> stored_revision();
// Replaces the stored snapshot.
void store(CompanionTheme snapshot);
// A copy of the stored snapshot, if any.
std::optional<CompanionTheme> snapshot();

// Rebuilds and stores the snapshot when none is stored or it was taken at
// another theme revision; `build` runs with no lock of this module held.
template <class Build>
void publish_if_changed(std::uint64_t revision, Build&& build) {
  if (stored_revision() == revision) return;
  store(build());
}

}  // namespace core::companion::theme_bridge
