#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// Member edits of ordered JSON objects that keep a fixed, documented order.
namespace util::json_order {

// Removes the member `key` by moving the object's last member into its
// place (the other members keep their positions) and returns the removed
// value; none, with the object unchanged, when there is no such member or
// the value is not an object.
std::optional<nlohmann::ordered_json> swap_remove(nlohmann::ordered_json& object, std::string_view key);

}  // namespace util::json_order
