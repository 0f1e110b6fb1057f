#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Provider JSON turned into display text, read leniently.
namespace structured {

// null is empty; scalars their JSON text (a string itself); arrays their
// non-empty flattened elements, one a line; objects the first non-empty of
// "text", "content", "message", "output", "title", then "name", else their
// compact JSON.
std::string flatten_text(const nlohmann::ordered_json& value);

// The first key path that ends on a string (or a number, as its decimal
// text); none when no path does.
std::optional<std::string> value_string(const nlohmann::ordered_json& value,
                                        const std::vector<std::vector<std::string>>& paths);

}  // namespace structured
