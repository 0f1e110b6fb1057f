#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "panes/agent_pty_term.hpp"
#include "proc/backend/proc_util.hpp"
#include "support/env.hpp"

// Agent panes over /bin/sh scripts in the test's sandbox.
namespace pane_helpers {

inline model::LaunchSpec sh_spec(const std::string& script, const std::string& engine = "claude-code") {
  model::LaunchSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  spec.cwd = (test_support::sandbox() / "work").string();
  spec.engine = engine;
  spec.session_generation = "gen-1";
  return spec;
}

// An in-process pane (survival off, so no PTY host is ever started).
inline std::unique_ptr<agent_pty::LocalAgentTerm> open(model::LaunchSpec spec, const std::string& agent = "a1",
                                                       agent_pty::ClockPtr clock = agent_pty::system_clock()) {
  auto pane = agent_pty::LocalAgentTerm::connect_with(
      agent, std::move(spec), 80, 24, [] {},
      agent_pty::PaneOrigin::fresh(backend::pty_host::policy::SurvivalPolicy::Off), clock);
  EXPECT_TRUE(pane) << (pane ? "" : pane.error());
  return pane ? std::move(*pane) : nullptr;
}

template <class Pred>
bool pump_until(agent_pty::LocalAgentTerm& pane, Pred pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return proc_util::eventually(
      [&] {
        pane.pump();
        return pred();
      },
      limit);
}

}  // namespace pane_helpers
