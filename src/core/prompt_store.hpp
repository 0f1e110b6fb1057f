#pragma once

#include <string>
#include <utility>
#include <vector>

// The prompt library's process-wide queues.
namespace prompt_store {

// A prompt the user typed straight into an agent's terminal, with its origin.
struct Harvested {
  std::string agent_id;
  std::string line;
  bool operator==(const Harvested&) const = default;
};

// Queues a typed prompt (trimmed; an empty one is dropped) for the library.
void queue_harvest(const std::string& agent_id, const std::string& line);
// Takes every queued prompt, oldest first.
std::vector<Harvested> take_harvest();

}  // namespace prompt_store
