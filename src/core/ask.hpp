#pragma once

#include <cstdint>
#include <string>

namespace core::store {
class Store;
}

// Questions that agents park for the user. The channel itself is built with
// the team server; the core runtime attaches the store at start and
// releases every waiting question at shutdown.
namespace core::ask {

// Remembers the store for saving pending questions (first call wins).
void attach_store(const store::Store& store);

// Re-creates the saved pending questions; returns how many it restored.
std::uint64_t hydrate(const store::Store& store);

// Ends the wait of the agent's parked question with the released outcome;
// true when one was waiting.
bool release_agent(const std::string& agent_id);

// Releases every waiting question so that no agent call stays parked.
void release_all();

}  // namespace core::ask
