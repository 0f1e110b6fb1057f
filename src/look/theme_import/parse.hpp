#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "theme/palette.hpp"
#include "theme_import/types.hpp"

// Turns one Warp theme file or Ghostty configuration file into a theme.
namespace theme_import {

enum class ParseFailure : std::uint8_t { TimedOut, NoColours, NotThemeFile, TooLarge, Unreadable };

std::string_view message(ParseFailure f);

// Reads the candidate's file (regular files only, at most 512 KiB) with the
// reader its source selects and builds the sanitized theme.
tl::expected<ImportedTheme, ParseFailure> parse_candidate(const Candidate& c,
                                                          const Clock& now = system_clock());

// "#rgb" or "#rrggbb", with or without "#", quotes allowed around it.
std::optional<theme::ThemeColor> parse_hex(std::string_view text);

struct GradientColor {
  theme::ThemeColor color;
  bool from_gradient = false;
};

// The key's colour, else the first readable of its top, bottom, left and
// right stops.
std::optional<GradientColor> read_color(const std::map<std::string, std::string>& map,
                                        std::string_view key);

// The text without a trailing " # comment" outside quotes.
std::string_view strip_inline_comment(std::string_view text);

// At most 80 characters without control characters, trimmed; never empty.
std::string clamp_name(std::string_view text);

}  // namespace theme_import
