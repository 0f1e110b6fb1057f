#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
class Store;
}

// Each agent's bounded inbox, kept on its record so that messages survive
// restarts, read as a plain look or as a leased batch to acknowledge.
namespace core::inbox {

inline constexpr std::size_t MAX_TEXT_BYTES = 16384;
inline constexpr std::size_t MAX_ITEMS = 200;
inline constexpr std::size_t MAX_BATCH_BYTES = 65536;

struct Accepted {};
struct NoSuchAgent {};
struct TooLarge {
  std::size_t size;
  std::size_t limit;
};
struct InboxFull {
  std::size_t unread;
  std::size_t limit;
};
using PushOutcome = std::variant<Accepted, NoSuchAgent, TooLarge, InboxFull>;

// "no-such-agent", "too-large", "inbox-full"; empty for Accepted.
std::string wire_name(const PushOutcome& outcome);

// Kind and sender derived from a delivery key.
std::string kind_from_key(std::string_view key);
std::string from_from_key(std::string_view key);

// Appends one item to an agent record (the caller holds the write lock).
PushOutcome accept_into_record(nlohmann::ordered_json& record, const std::string& from, const std::string& text,
                               const std::string& kind);

// Finds the agent and appends; marks the store dirty after the lock is released.
PushOutcome push_inbox(const core::store::Store& store, const std::string& agent_id, const std::string& from,
                       const std::string& text, const std::string& kind);

struct InboxRead {
  std::vector<nlohmann::ordered_json> items;
  std::size_t remaining = 0;
  std::optional<std::string> lease;
};

// A peek hands out the next batch without changing anything; a take leases
// it until the lease id comes back as the acknowledgement.
InboxRead read_inbox_leased(const core::store::Store& store, const std::string& agent_id,
                            std::optional<std::size_t> limit, bool peek, const std::optional<std::string>& ack);

}  // namespace core::inbox
