#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/control_changes.hpp"
#include "browser/settings.hpp"
#include "model/app_state.hpp"
#include "panes/pane.hpp"

namespace window_frame {
class Frame;
}

namespace browser {

// What the agents view needs of the window for one frame.
struct AgentsViewInputs {
  std::map<std::string, pane::AgentPane>* panes = nullptr;
  const std::map<std::string, std::string>* pane_errors = nullptr;
  const std::map<std::string, std::string>* pane_notices = nullptr;
  std::optional<std::string>* focused_agent_id = nullptr;
  // Restart offers shown on the cards; a card's answer is written here.
  const std::map<std::string, RestartOffer>* restart_offers = nullptr;
  std::optional<std::string>* restart_request = nullptr;
};

// The agents of a workspace in grid order, each in a plain frame with its
// name, engine and its error or notice line; a live terminal pane shows its
// grid, an agent without a pane offers "Start", which queues a start request
// for the pane start-up service. The focus view shows the focused agent
// alone; the grid and graph views show them all in rows of at most
// `max_across`.
void render_wendrix(window_frame::Frame& frame, const model::Workspace& workspace,
                    const std::vector<const model::Agent*>& agents, const WorkspaceGridSettings& grid,
                    AgentsViewInputs in);

// The grid's shape for n agents: columns and rows.
struct GridShape {
  std::size_t columns = 0, rows = 0;
};
GridShape agents_grid_shape(std::size_t agents, std::uint32_t max_across);

}  // namespace browser
