#pragma once

#include <mutex>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "model/agent.hpp"
#include "model/goal.hpp"
#include "model/workspace.hpp"
#include "sjson/codec.hpp"

namespace model {

// The window's snapshot of the core state: replaced whole by each successful
// poll, copied whole by each frame.
struct AppState {
  std::vector<Workspace> workspaces;
  std::vector<Agent> agents;
  std::vector<Goal> goals;

  static const sjson::RecordDef<AppState>& json_record();
  bool operator==(const AppState&) const = default;

  // The agents whose "workspace_id" equals `workspace_id` byte for byte, in
  // list order, filtered lazily. The id must outlive the sequence.
  auto agents_of(std::string_view workspace_id) const {
    return agents | std::views::filter([workspace_id](const Agent& a) { return a.workspace_id == workspace_id; });
  }

  // The workspace's current goal: of its goals that still have an open task,
  // the one created last (later in the list on a tie); nullptr when none.
  const Goal* latest_goal_of(std::string_view workspace_id) const;

  // The agent or workspace with this id; nullptr when there is none.
  const Agent* agent(std::string_view id) const;
  const Workspace* workspace(std::string_view id) const;
};

// Reads the state document; the text must hold one object and nothing after it.
sjson::Result<AppState> read_app_state(std::string_view body);

// The snapshot shared by the window's thread and the state-poll thread. The
// lock is held only to swap or to copy, never while reading JSON.
class SharedAppState {
 public:
  // Reads `body` outside the lock and swaps it in only when the read
  // succeeds; otherwise the previous snapshot stays and the error is
  // "parse /api/state: {reader message}".
  tl::expected<void, std::string> replace_from_reply(std::string_view body);
  // Swaps in an already read snapshot.
  void replace(AppState next);
  // A deep copy of the current snapshot.
  AppState snapshot() const;

 private:
  mutable std::mutex mu_;
  AppState state_;
};

}  // namespace model
