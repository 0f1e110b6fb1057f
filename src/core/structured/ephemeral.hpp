#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Pieces of the Agent Guide's isolated, tool-free ACP launch.
namespace structured::acp {

// None when the engine (its exact key) has a verified tool-free isolated
// launch profile, else the reason it cannot be used that way.
std::optional<std::string> ephemeral_hardening_support(std::string_view engine);

namespace isolated_ephemeral_cwd {
// The text's ASCII letters, digits, "_" and "-", in order, at most `max` of
// them; everything else is dropped without counting.
std::string component(std::string_view text, std::size_t max);
}  // namespace isolated_ephemeral_cwd

// Drops every variable of the program's own (`is_wendrix_env`) from a
// launch's environment; all others stay.
void remove_wendrix_env(std::map<std::string, std::string>& env);

}  // namespace structured::acp
