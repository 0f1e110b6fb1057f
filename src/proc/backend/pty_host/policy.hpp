#pragma once

#include <cstdint>
#include <string_view>

// Whether an agent's terminal outlives the app.
namespace backend::pty_host::policy {

enum class SurvivalPolicy : std::uint8_t { Off = 0, Working = 1, Online = 2 };

// Never fails: unknown words mean off.
SurvivalPolicy parse(std::string_view text);
std::string_view canonical_word(SurvivalPolicy p);
std::string_view label(SurvivalPolicy p);

}  // namespace backend::pty_host::policy
