#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

// The editor link's hand-over to the main window: selections relayed by the
// editor plugin wait in one process-wide queue until a frame takes them.
namespace unreal::link {

// A selection the editor plugin submitted.
struct RelaySubmit {
  std::string rid;
  std::string kind;
  std::vector<nlohmann::ordered_json> items;
  std::optional<std::string> note;
};

// An agent of the workspace the selection may go to.
struct RelayTarget {
  std::string agent_id;
  std::string name;
  bool has_ue_tools = false;
  bool running = false;
};

struct RelayComposeRequest {
  std::string workspace_id;
  std::string workspace_name;
  RelaySubmit submit;
  std::vector<RelayTarget> targets;
  std::optional<std::filesystem::path> capture_path;
};

inline constexpr std::size_t kRelayQueueCap = 64;

// Appends the request; with 64 already waiting it is dropped and the refusal
// "Wendrix already has too many Unreal relay cards waiting; try again." is
// returned.
tl::expected<void, std::string> enqueue_relay_compose(RelayComposeRequest request);
// Every waiting request, oldest first; the queue is empty afterwards.
std::vector<RelayComposeRequest> drain_relay_compose_requests();

}  // namespace unreal::link
