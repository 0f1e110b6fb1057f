#include "theme/sounds.hpp"

#include "util/utf8.hpp"

namespace theme {

namespace {

constexpr std::string_view kSoundWire[] = {"classic", "soft", "warm", "glass", "minimal",
                                           "whip", "ember", "tide", "celeste"};
constexpr fields::EnumName kSoundAccepted[] = {
    {"classic", 0}, {"soft", 1}, {"warm", 2}, {"glass", 3}, {"minimal", 4},
    {"whip", 5},    {"ember", 6}, {"tide", 7}, {"celeste", 8}};
constexpr fields::EnumSpec kSoundSpec{"ActivitySound", kSoundWire, kSoundAccepted};

constexpr std::size_t kMaxNameBytes = 96;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

const fields::EnumSpec& enum_spec(ActivitySound) { return kSoundSpec; }

std::optional<CustomSound> CustomSound::create(std::string name) {
  if (!is_safe_name(name)) return std::nullopt;
  return CustomSound(std::move(name));
}

CustomSound CustomSound::unchecked(std::string name) { return CustomSound(std::move(name)); }

bool CustomSound::is_safe_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name == "." || name == "..") return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  // Stored names come from files the user can edit: bytes that are not
  // UTF-8 decode to U+FFFD here, which is not a control character; the rule
  // only looks at decoded code points.
  std::size_t i = 0;
  while (i < name.size()) {
    if (is_control(util::utf8::next(name, i))) return false;
  }
  return true;
}

}  // namespace theme
