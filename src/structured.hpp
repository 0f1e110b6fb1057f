#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent_pty.hpp"
#include "model/engine.hpp"

// The structured agent pane's process-wide lookups about engines.
namespace structured {

// One choice of a session option (value and the label shown for it).
struct SessionOptionChoice {
  std::string value;
  std::string label;
  bool operator==(const SessionOptionChoice&) const = default;
};

// Replaces the engine-to-model-choices map and the engine-to-protocol map
// with ones built from the polled catalogue, each under its own write lock.
void install_catalog_protocols(const std::vector<model::EngineInfo>& engines);

// A structured agent pane: for now the holder of its registered inject
// handle, which it unregisters when dropped.
class StructuredPane {
 public:
  StructuredPane(std::string agent_id, agent_pty::AgentInjectHandle handle);
  StructuredPane(StructuredPane&& other) noexcept;
  StructuredPane& operator=(StructuredPane&& other) noexcept;
  StructuredPane(const StructuredPane&) = delete;
  StructuredPane& operator=(const StructuredPane&) = delete;
  ~StructuredPane();

  // The transcript as plain text (empty until the transcript exists).
  std::string screen_text() const;
  const std::string& agent_id() const { return agent_id_; }
  const std::optional<agent_pty::AgentInjectHandle>& handle() const { return handle_; }

 private:
  std::string agent_id_;
  std::optional<agent_pty::AgentInjectHandle> handle_;
};

}  // namespace structured
