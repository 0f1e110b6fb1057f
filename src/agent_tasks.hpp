#pragma once

#include <atomic>
#include <string>
#include <vector>

// The agent task display: whether agents' task plans are shown, and the
// agents whose plan changed since the frame last looked.
namespace agent_tasks {

inline std::atomic<bool> ENABLED{false};
inline void set_enabled(bool on) { ENABLED.store(on, std::memory_order_release); }
inline bool enabled() { return ENABLED.load(std::memory_order_acquire); }

// Records a changed plan (nothing while the display is off).
void note_plan_update(const std::string& agent_id);
// Takes the agents whose plan changed, oldest first, without duplicates.
std::vector<std::string> take_plan_updates();

}  // namespace agent_tasks
