#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vitrel/textures.hpp"

// The application icon and the maker logo, both built into the executable.
namespace branding {

struct IconData {
  std::vector<std::uint8_t> rgba;  // straight alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The icon, decoded on first use and shared afterwards.
std::shared_ptr<const IconData> icon_data();

// Loads the maker logo as the texture "brand-footer-watermark" (linear
// filtering, clamped edges). Each call loads a new texture.
vitrel::textures::TextureHandle load_corvanthe_logo(vitrel::textures::TextureManager& textures);

}  // namespace branding
