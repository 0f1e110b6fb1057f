#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core::store {
class Store;
struct RawState;
}  // namespace core::store

// Prompts waiting on an agent record ("_pending_prompts") and the claim by
// which a launch carries the oldest of them on its command line.
namespace core::conduct::queue {

// The agent's current launch nonce ("_session_nonce" text, else "").
std::string current_launch_nonce(const nlohmann::ordered_json& agent);

// Under the caller's write lock: the text of the oldest pending prompt, now
// tagged as claimed by the launch with this nonce (or the one already
// tagged with it); none otherwise.
std::optional<std::string> claim_first_prompt_locked(store::RawState& state, const std::string& agent_id,
                                                     const std::string& nonce);

// Settles the prompts claimed for this launch: removed as delivered, or
// their claim dropped so they are typed later. Returns how many.
std::size_t resolve_first_prompt_claim(const store::Store& store, const std::string& agent_id,
                                       const std::string& nonce, bool delivered);

// Starts the agent's prompt flusher when prompts wait and none runs.
void ensure_prompt_flusher(const store::Store& store, const std::string& agent_id);

// Delivery stamps of a delivered key, under the caller's write lock.
void mark_prompt_delivered_locked(store::RawState& state, const std::string& key);
void settle_delivered_prompt_locked(store::RawState& state, const std::string& key);

}  // namespace core::conduct::queue
