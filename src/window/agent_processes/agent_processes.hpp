#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/resource_monitor.hpp"

struct ImGuiContext;

// The processes view of an agent's resource popup: what the resource monitor
// observed in the agent's process tree, in three groups, each process
// expandable to its figures and launch command. Read-only; the only state is
// which sections and rows are open, kept in the toolkit's per-id memory.
namespace agent_processes {

enum class Category : std::uint8_t { Shells, Tools, Agent };

// "Shells", "Applications & tools", "Agent & helpers".
std::string_view label(Category c);

// Which group a process falls in, from its agent flag and its name.
Category category_of(const resource_monitor::RunningProcess& process);

// Draws the view at the given width into the current toolkit window; `list`
// is the agent's latest sample, if any.
void render(std::string_view agent_id, bool privacy, const resource_monitor::ProcessList* list, float width);

// Keys of the open-or-closed memory (a stored bool; absent: the default)
// of a group's section and of a process row.
std::uint32_t section_key(std::string_view agent_id, Category c);
std::uint32_t row_key(std::string_view agent_id, std::uint32_t pid, std::uint64_t identity);

// The fixed preview sample of nine processes as the agent's process list.
void seed_preview(const std::string& agent_id);
// Opens the sample's first process row (pid 24000) of that agent.
void expand_preview(ImGuiContext* ctx, std::string_view agent_id);

}  // namespace agent_processes
