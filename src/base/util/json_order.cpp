#include "util/json_order.hpp"

#include <iterator>
#include <utility>

namespace util::json_order {

using Json = nlohmann::ordered_json;

std::optional<Json> swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  Json removed = std::move(*found);
  const auto at = std::distance(object.begin(), found);
  const auto last = static_cast<std::ptrdiff_t>(object.size()) - 1;
  if (at == last) {
    object.erase(found);
    return removed;
  }
  // Keys of the ordered map cannot be renamed in place: rebuild it.
  Json out = Json::object();
  auto last_it = std::prev(object.end());
  std::ptrdiff_t i = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++i) {
    if (i == last) break;
    if (i == at)
      out[last_it.key()] = std::move(*last_it);
    else
      out[it.key()] = std::move(*it);
  }
  object = std::move(out);
  return removed;
}

}  // namespace util::json_order
