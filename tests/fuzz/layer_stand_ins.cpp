// Stand-ins for what the main build generates: the build stamp and the
// embedded pictures (none of which the fuzz targets read).
#include <cstddef>
#include <cstdint>

#include "build_info.hpp"

namespace build_info {
const char* const VERSION = "fuzz";
const char* const PROFILE = "fuzz";
const long long BUILD_EPOCH = 0;
const char* const GIT_REV = "fuzz";
}  // namespace build_info

namespace embedded_assets {
extern const std::uint8_t wendrix_icon[1] = {0};
extern const std::size_t wendrix_icon_size = 0;
extern const std::uint8_t corvanthe_logo[1] = {0};
extern const std::size_t corvanthe_logo_size = 0;
extern const std::uint8_t builtin_campfire[1] = {0};
extern const std::size_t builtin_campfire_size = 0;
extern const std::uint8_t acp_registry[1] = {0};
extern const std::size_t acp_registry_size = 0;
}  // namespace embedded_assets
