#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Pictures and the campfire video built into the executable (generated from assets/ at configure time).
namespace embedded_assets {

extern const std::uint8_t wendrix_icon[];
extern const std::size_t wendrix_icon_size;
extern const std::uint8_t corvanthe_logo[];
extern const std::size_t corvanthe_logo_size;
extern const std::uint8_t builtin_campfire[];
extern const std::size_t builtin_campfire_size;
// The official ACP registry document the engine catalogue falls back to.
extern const std::uint8_t acp_registry[];
extern const std::size_t acp_registry_size;

inline std::span<const std::uint8_t> icon_png() { return {wendrix_icon, wendrix_icon_size}; }
inline std::span<const std::uint8_t> logo_png() { return {corvanthe_logo, corvanthe_logo_size}; }
inline std::span<const std::uint8_t> campfire_video() { return {builtin_campfire, builtin_campfire_size}; }

}  // namespace embedded_assets
