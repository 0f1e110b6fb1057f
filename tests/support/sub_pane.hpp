#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "panes/agent_pty.hpp"

namespace test_support {

// A terminal pane in the real pane registry whose typed text the test reads
// back; waiting, alive, registered for the agent while it lives.
struct SubPane {
  std::string agent;
  std::shared_ptr<agent_pty::TerminalChannel> channel = std::make_shared<agent_pty::TerminalChannel>();
  agent_pty::AgentInjectHandle handle;
  SubPane(std::string id, agent_pty::Instant started)
      : agent(std::move(id)), handle(agent_pty::TerminalEndpoint{channel}, started) {
    handle.set_activity(agent_pty::Activity::Waiting);
    agent_pty::PANE_REGISTRY.insert(agent, handle);
  }
  ~SubPane() { agent_pty::unregister_pane(agent, handle.created_at()); }
  SubPane(const SubPane&) = delete;
  SubPane& operator=(const SubPane&) = delete;
  std::vector<std::string> typed() {
    std::vector<std::string> out;
    while (auto m = channel->try_recv()) out.push_back(m->data);
    return out;
  }
};

}  // namespace test_support
