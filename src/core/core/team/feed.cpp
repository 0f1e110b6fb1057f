#include "core/team/feed.hpp"

#include <chrono>

#include "core/state/store.hpp"
#include "util/random.hpp"

namespace core::feed {

double unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0.0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
}

std::string short_id() { return core::store::new_agent_token().substr(0, 8); }

nlohmann::ordered_json record_feed_by(const core::store::Store& store, const std::string& kind,
                                      const std::string& from, const std::optional<std::string>& from_id,
                                      const std::string& to, const std::string& text, bool delivered,
                                      const std::string& workspace_id) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["id"] = short_id();
  entry["ts"] = unix_seconds_now();
  entry["kind"] = kind;
  entry["from"] = from;
  entry["to"] = to;
  entry["text"] = text;
  entry["delivered"] = delivered;
  entry["workspace_id"] = workspace_id;
  if (from_id) entry["from_id"] = *from_id;
  store.push_feed(entry);
  return entry;
}

}  // namespace core::feed
