#pragma once

#include <atomic>

// The per-agent Tasks display.
namespace agent_tasks {

// The Tasks display switch; off until the settings turn it on. Read with
// acquire ordering.
inline std::atomic<bool> ENABLED{false};

}  // namespace agent_tasks
