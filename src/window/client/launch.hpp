#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "model/launch_spec.hpp"

// Launch specs fetched ahead of the frame that starts a pane, the
// restorable-session probe, and the window's reports about pane sessions.
namespace client {

// Fetching a spec may wait while the core prepares the engine's session;
// it runs off the frame, so it may wait long.
inline constexpr std::chrono::seconds kLaunchSpecLimit{120};

struct LaunchResult {
  model::LaunchSpec spec;
  std::string session_restore;  // the reply's "session_restore" text, or empty
};

using LaunchOutcome = Expected<LaunchResult>;
using Wake = std::function<void()>;

// One GET of the agent's launch spec; the token header goes along when the
// endpoint holds one. Error texts never quote the launch spec.
LaunchOutcome fetch_launch_spec(const Endpoint& ep, std::string_view agent_id);

// Starts a fetch on a "launch-spec-{agent}" thread unless the agent already
// has an entry; `wake` runs once after the result was stored.
void request_launch_spec(const Endpoint& ep, const std::string& agent_id, Wake wake);
// The finished result, handed over once; none while pending or absent.
std::optional<LaunchOutcome> take_launch_spec(const std::string& agent_id);
// Drops the agent's entry; a fetch still running drops its result.
void forget_launch_spec(const std::string& agent_id);
std::vector<std::string> agents_with_ready_launch_specs();

// Whether the agent's saved session can be resumed.
Expected<bool> session_restorable(const Endpoint& ep, std::string_view agent_id);
// Starts a probe on a "restorable-{agent}" thread unless the agent has an entry.
void request_session_restorable(const Endpoint& ep, const std::string& agent_id, Wake wake);
// The known answer; none while checking or absent.
std::optional<bool> peek_session_restorable(const std::string& agent_id);
void forget_session_restorable();

// Pane reports. `pane_ready` and `pane_stopped` give true when the core
// answered "not yet" (425).
Expected<bool> pane_ready(const Endpoint& ep, std::string_view agent_id, const std::string& generation,
                          bool first_prompt_delivered);
Expected<bool> pane_stopped(const Endpoint& ep, std::string_view agent_id,
                            const std::optional<std::string>& generation);
tl::expected<void, std::string> pane_preserve(const Endpoint& ep, std::string_view agent_id,
                                              const std::string& generation);
tl::expected<void, std::string> pane_session_versioned(const Endpoint& ep, std::string_view agent_id,
                                                       const std::string& generation, const std::string& session_id,
                                                       const std::string& engine_version);
tl::expected<void, std::string> session_discard(const Endpoint& ep, std::string_view agent_id);

}  // namespace client
