#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "panes/agent_pty.hpp"
#include "panes/agent_pty_term.hpp"
#include "model/agent.hpp"
#include "model/app_state.hpp"
#include "model/launch_spec.hpp"
#include "model/workspace.hpp"
#include "panes/pane.hpp"
#include "frame/reopen_reason.hpp"
#include "panes/structured.hpp"

// Starting one agent's pane without blocking the frame: the launch spec is
// fetched ahead, the pane is built on a thread of its own and handed over
// through a process-wide map, and a second thread confirms the new session
// with the core once the CLI is ready.
namespace browser {

// Asks the window for a repaint; safe from any thread.
using Wake = std::function<void()>;

// A pane that its build thread finished.
struct StartedPane {
  std::variant<std::unique_ptr<agent_pty::LocalAgentTerm>, structured::StructuredPane> pane;
  std::string engine;
  std::string session_generation;
  bool first_prompt_delivered = false;
  structured::AgentRenderStyle style = structured::AgentRenderStyle::Terminal;
};

using BuildResult = tl::expected<StartedPane, std::string>;

// One agent's build: no result while its thread runs, the boxed result once
// it is finished.
struct PaneBuild {
  std::unique_ptr<BuildResult> result;
};

struct PaneBuilds {
  std::mutex mu;
  std::map<std::string, PaneBuild> builds;
};
// The process-wide build map, created on first use.
PaneBuilds& pane_builds();
// Agents with an entry (a build running or finished).
std::vector<std::string> agents_with_pane_builds();

// Puts the result into the agent's entry; without an entry (forgotten while
// it ran) the result, and its pane, are dropped.
void store_finished_build(const std::string& agent_id, BuildResult result);
// Removes the agent's entry, ending a finished pane with it.
void forget_pane_build(const std::string& agent_id);

// Which registration of an agent's pane a report is about: the instant its
// handle was created, which the pane registry keeps with the handle.
using RegistrationToken = agent_pty::Instant;

struct PaneConfirmationOutcome {
  enum class Kind : std::uint8_t { Failed, ExitedBeforeReady };
  Kind kind = Kind::Failed;
  std::string message;     // Failed
  std::string agent_name;  // ExitedBeforeReady
  std::string engine;      // ExitedBeforeReady

  static PaneConfirmationOutcome failed(std::string message) { return {Kind::Failed, std::move(message), {}, {}}; }
  static PaneConfirmationOutcome exited(std::string name, std::string engine) {
    return {Kind::ExitedBeforeReady, {}, std::move(name), std::move(engine)};
  }
};

struct PaneConfirmationFailure {
  std::string agent_id;
  PaneConfirmationOutcome outcome;
  RegistrationToken registration{};
};

// The failures queued by confirmation threads since the window last took them.
struct PaneConfirmationFailures {
  std::mutex mu;
  std::vector<PaneConfirmationFailure> items;
};
extern PaneConfirmationFailures PANE_CONFIRMATION_FAILURES;
std::vector<PaneConfirmationFailure> take_pane_confirmation_failures();

void report_pane_confirmation_failure(const std::string& agent_id, RegistrationToken registration,
                                      PaneConfirmationOutcome outcome, const Wake& wake);
// True only while the pane registry holds this registration for the agent.
bool pane_registration_is_current(const std::string& agent_id, RegistrationToken registration);

// Where the core is: its base address and control token.
struct CoreAddress {
  std::string base_url;
  std::string control_token;
};

// Builds the agent's pane; runs on the build thread.
BuildResult build_pane(const model::Agent& agent, model::LaunchSpec spec, structured::AgentRenderStyle style,
                       bool transcript_detail, const CoreAddress& core, const Wake& wake);

// What the confirmation thread needs of a started pane.
struct ConfirmationJob {
  agent_pty::AgentInjectHandle handle;
  std::string agent_name;
  std::string agent_id;
  std::string engine;
  CoreAddress core;
  std::string session_generation;
  bool first_prompt_delivered = false;
  Wake wake;
};

// The confirmation loop on the calling thread. Time is the handle's clock.
void run_pane_confirmation(const ConfirmationJob& job);
// Runs the loop on a thread of its own; when that thread cannot start, the
// pane is reported as failed so that it never stays unconfirmed unnoticed.
void confirm_pane_after_startup(ConfirmationJob job);

// Everything start_agent_pane reads and writes of the window.
struct PaneStartTarget {
  std::map<std::string, pane::AgentPane>& panes;
  std::map<std::string, std::string>& pane_notices;
  std::set<std::string>& started_panes;
  const std::optional<std::string>& base_url;
  const std::optional<std::string>& control_token;
  Wake wake;
};

// Advances the agent's start by one step and returns at once: requests the
// launch spec, starts the build, or installs a finished pane. A text is the
// error to show for the agent; none means nothing to report.
std::optional<std::string> start_agent_pane(const model::Agent& agent, const model::Workspace& workspace,
                                            PaneStartTarget target, std::optional<ReopenReason> relaunch);

// Sorts in place, stably: agents of the selected workspace first, then the
// others, each group by id bytes.
void order_pane_starts(std::vector<std::string>& ids, const std::optional<std::string>& selected_workspace,
                       const model::AppState& state);

}  // namespace browser
