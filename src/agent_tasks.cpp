#include "agent_tasks.hpp"

#include <algorithm>
#include <mutex>

namespace agent_tasks {

namespace {
struct Updates {
  std::mutex mu;
  std::vector<std::string> ids;
};
Updates& updates() {
  static Updates u;
  return u;
}
}  // namespace

void note_plan_update(const std::string& agent_id) {
  if (!enabled()) return;
  std::lock_guard lock(updates().mu);
  auto& ids = updates().ids;
  if (std::find(ids.begin(), ids.end(), agent_id) == ids.end()) ids.push_back(agent_id);
}

std::vector<std::string> take_plan_updates() {
  std::lock_guard lock(updates().mu);
  return std::exchange(updates().ids, {});
}

}  // namespace agent_tasks
