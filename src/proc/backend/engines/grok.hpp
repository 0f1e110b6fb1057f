#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "backend/engine_driver.hpp"

// The terminal launch of Grok Build: flags on the command line, MCP servers
// as sections of the project's .grok/config.toml (every other line of the
// user's file kept), the token only in the environment.
namespace backend::engines::grok {

// 0 minimal, 1 standard with the mapped theme, 2 standard. Written by the
// window, read with acquire ordering at each launch.
inline std::atomic<std::uint8_t> GROK_APPEARANCE{1};

// The appearance byte a "wendrix.grok-appearance" preference value stands
// for ("minimal" 0, "standard" 2, anything else 1).
std::uint8_t appearance_from_pref(const std::optional<std::string>& value);
// Stores the preference's appearance into GROK_APPEARANCE.
void load_prefs();

// What the theme mapping reads of a theme: its id and two palette colours
// (8-bit red, green, blue).
struct ThemeColours {
  std::string id;
  std::array<std::uint8_t, 3> terminal_background{};
  std::array<std::uint8_t, 3> accent{};
};
// One of "grokday", "groknight", "tokyonight", "rosepine", "oscura".
std::string mapped_grok_theme(const ThemeColours& theme);
// The active theme's colours, installed by the window; without it the
// launch maps the default theme "graphite-glass".
void set_active_theme_source(std::function<ThemeColours()> source);

// The text with the section headed "[mcp_servers.{name}]" replaced in place
// (or appended), or removed when no section is given.
std::string replace_mcp_section(std::string_view text, std::string_view name, const std::optional<std::string>& section);

// Fails only when the project's config.toml exists but cannot be read as
// UTF-8 text: the user's file is never replaced by the program's sections
// alone.
tl::expected<engine_driver::LaunchSpec, std::string> build_with_prefix(
    std::vector<std::string> prefix, const model::Agent& agent, const model::Workspace& workspace,
    const std::filesystem::path& cwd, const std::string& token, const std::string& preamble,
    const std::string& mcp_url);

}  // namespace backend::engines::grok
