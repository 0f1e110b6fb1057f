#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Which agent a listening port belongs to: the root process of each agent
// pane, and the local web addresses the agent announced in its output.
namespace ports {

// Records the pane's root process (kept until the pane is forgotten).
void note_pane_root(const std::string& agent_id, std::uint32_t pid);
// Forgets a closed pane's root process and the addresses it announced.
void forget_pane(const std::string& agent_id, std::optional<std::uint32_t> pid);
// Scrapes one chunk of output for web addresses on a local or loopback host
// with a port; never fails.
void note_pane_output(const std::string& agent_id, std::string_view bytes);

// What is recorded for an agent.
std::optional<std::uint32_t> pane_root(const std::string& agent_id);
std::set<std::uint16_t> announced_ports(const std::string& agent_id);

}  // namespace ports
