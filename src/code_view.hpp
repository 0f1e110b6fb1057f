#pragma once

#include <string>
#include <string_view>

// The content viewer's text helpers.
namespace code_view {

// Terminal text quoted with its folder for pasting elsewhere: "In: <folder>",
// "Terminal output", an empty line, then the text inside a backtick fence
// longer than any backtick run in it (at least three).
std::string quote_terminal(std::string_view folder, std::string_view text);

}  // namespace code_view
