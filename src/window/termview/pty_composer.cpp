#include "termview/pty_composer.hpp"

namespace pty_composer {

namespace {
struct Sessions {
  std::mutex mu;
  std::map<std::string, Session> by_agent;
};
Sessions& sessions() {
  static Sessions s;
  return s;
}
}  // namespace

void toggle(const std::string& agent_id) {
  auto& s = sessions();
  std::lock_guard lock(s.mu);
  Session& session = s.by_agent[agent_id];
  session.open = !session.open;
  if (session.open) {
    session.opened_at = std::chrono::steady_clock::now();
    session.focus_request = true;
  }
}

Session session(const std::string& agent_id) {
  auto& s = sessions();
  std::lock_guard lock(s.mu);
  auto it = s.by_agent.find(agent_id);
  return it == s.by_agent.end() ? Session{} : it->second;
}

void forget(const std::string& agent_id) {
  auto& s = sessions();
  std::lock_guard lock(s.mu);
  s.by_agent.erase(agent_id);
}

}  // namespace pty_composer
