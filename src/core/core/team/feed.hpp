#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
class Store;
}

// The in-memory activity feed: short entries of what a team has done.
namespace core::feed {

// Builds a feed entry ("id", "ts", "kind", "from", "to", "text", "delivered",
// "workspace_id", then "from_id" when an actor id is given), adds a copy to
// the store's feed and returns it.
nlohmann::ordered_json record_feed_by(const core::store::Store& store, const std::string& kind,
                                      const std::string& from, const std::optional<std::string>& from_id,
                                      const std::string& to, const std::string& text, bool delivered,
                                      const std::string& workspace_id);

// Seconds since the Unix epoch with the fraction of the second; 0 before it.
double unix_seconds_now();

// The first 8 hex digits of a random version-4 UUID.
std::string short_id();

}  // namespace core::feed
