#include "theme/effect_params.hpp"

namespace theme {

namespace {

constexpr std::string_view kMetalWire[] = {"chromatic", "silver", "gold"};
constexpr fields::EnumName kMetalAccepted[] = {{"chromatic", 0}, {"silver", 1}, {"gold", 2}};
constexpr fields::EnumSpec kMetalSpec{"MetalPreset", kMetalWire, kMetalAccepted};

constexpr std::string_view kMoteWire[] = {"sphere", "square", "triangle", "star"};
constexpr fields::EnumName kMoteAccepted[] = {
    {"sphere", 0}, {"square", 1}, {"triangle", 2}, {"star", 3}};
constexpr fields::EnumSpec kMoteSpec{"MoteShape", kMoteWire, kMoteAccepted};

}  // namespace

const fields::EnumSpec& enum_spec(MetalPreset) { return kMetalSpec; }
const fields::EnumSpec& enum_spec(MoteShape) { return kMoteSpec; }

}  // namespace theme
