#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "model/launch_spec.hpp"

// Pieces of the Agent Guide's isolated, tool-free ACP launch.
namespace structured::acp {

// None when the engine (its exact key) has a verified tool-free isolated
// launch profile, else the reason it cannot be used that way.
std::optional<std::string> ephemeral_hardening_support(std::string_view engine);

namespace isolated_ephemeral_cwd {
// The text's ASCII letters, digits, "_" and "-", in order, at most `max` of
// them; everything else is dropped without counting.
std::string component(std::string_view text, std::size_t max);

// The per-user private folder isolated launches live under:
// $XDG_RUNTIME_DIR/Wendrix when set, else "Wendrix-<uid>" in the system
// temporary folder. A shared temporary folder's predictable name could be
// created or linked first by another local user, so it is made (or
// checked) owner-only: a real folder, ours, mode 0700.
tl::expected<std::filesystem::path, std::string> private_root();

// "{root}/ephemeral-acp/{engine}-{generation}" (the generation "process-{pid}"
// when its component is empty); "ephemeral-acp" is made owner-only too, the
// leaf is left to the launch preparation.
tl::expected<std::filesystem::path, std::string> path(std::string_view engine, std::string_view session_generation);
}  // namespace isolated_ephemeral_cwd

// Makes the Agent Guide's spec tool-free: refuses engines that cannot be
// isolated ("{engine} is unavailable for the Agent Guide: {reason}", spec
// unchanged); otherwise no generated files, no variable of the program's
// own, no token, the isolated working folder and, for OpenCode, a locked
// configuration.
tl::expected<void, std::string> harden_ephemeral_launch(model::LaunchSpec& spec);

// OpenCode's locked-down configuration and switches in the launch spec's
// environment.
void harden_opencode_environment(model::LaunchSpec& spec, const std::filesystem::path& folder);

// Drops every variable of the program's own (`is_wendrix_env`) from a
// launch's environment; all others stay.
void remove_wendrix_env(std::map<std::string, std::string>& env);

}  // namespace structured::acp
