#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace core::store {
class Store;
}

// Message delivery for the messaging routes: stored in the inbox first, then
// typed into the agent's live pane when asked.
namespace core::delivery {

struct Queued {};
struct Injected {};
struct NotInjected {};
struct NoSuchAgent {};
struct TooLarge {
  std::size_t size;
  std::size_t limit;
};
struct InboxFull {
  std::size_t unread;
  std::size_t limit;
};
using Delivered = std::variant<Queued, Injected, NotInjected, NoSuchAgent, TooLarge, InboxFull>;

// Queued, Injected and NotInjected count as delivered.
bool is_delivered(const Delivered& d);

Delivered deliver(const core::store::Store& store, const std::string& agent_id, const std::string& text,
                  const std::string& key, bool inject);

}  // namespace core::delivery
