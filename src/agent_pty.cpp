#include "agent_pty.hpp"

#include "util/utf8.hpp"

namespace agent_pty {

PaneRegistry PANE_REGISTRY;

namespace {

std::atomic<std::uint64_t> g_activity_version{0};

void activity_changed() { g_activity_version.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace

std::uint64_t activity_version() { return g_activity_version.load(std::memory_order_acquire); }

AgentInjectHandle::AgentInjectHandle(InjectEndpoint endpoint, std::chrono::steady_clock::time_point created_at)
    : endpoint_(std::move(endpoint)),
      created_at_(created_at),
      tracker_mu_(std::make_shared<std::mutex>()),
      tracker_(std::make_shared<ActivityTracker>()),
      alive_(std::make_shared<std::atomic<bool>>(true)) {}

bool AgentInjectHandle::inject(std::string_view text) const {
  std::string line = flatten_inject_line(text);
  if (const auto* t = std::get_if<TerminalEndpoint>(&endpoint_))
    return t->sender && t->sender->send(InjectMsg{InjectMsg::Kind::Line, std::move(line)});
  const auto& s = std::get<StructuredEndpoint>(endpoint_);
  return s.sender && s.sender->send(std::move(line));
}

Activity AgentInjectHandle::activity() const {
  std::lock_guard lock(*tracker_mu_);
  return tracker_->activity;
}

void AgentInjectHandle::set_activity(Activity a) const {
  std::lock_guard lock(*tracker_mu_);
  if (tracker_->activity == a) return;
  tracker_->activity = a;
  activity_changed();
}

void AgentInjectHandle::set_alive(bool on) const {
  if (alive_->exchange(on, std::memory_order_acq_rel) != on) activity_changed();
}

std::string flatten_inject_line(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      unified += ' ';
    } else if (c == '\n') {
      unified += ' ';
    } else {
      unified += c;
    }
  }
  std::string valid = util::utf8::valid(unified) ? unified : util::utf8::lossy(unified);
  return std::string(util::utf8::trim(valid));
}

void PaneRegistry::insert(const std::string& agent_id, AgentInjectHandle handle) {
  std::lock_guard lock(mu_);
  panes_.insert_or_assign(agent_id, std::move(handle));
  activity_changed();
}

std::optional<AgentInjectHandle> PaneRegistry::get(const std::string& agent_id) const {
  std::lock_guard lock(mu_);
  auto it = panes_.find(agent_id);
  if (it == panes_.end()) return std::nullopt;
  return it->second;
}

void PaneRegistry::remove_if(const std::string& agent_id, std::chrono::steady_clock::time_point created_at) {
  std::lock_guard lock(mu_);
  auto it = panes_.find(agent_id);
  if (it != panes_.end() && it->second.created_at() == created_at) {
    panes_.erase(it);
    activity_changed();
  }
}

AgentInjectHandle register_structured_pane(const std::string& agent_id, std::shared_ptr<PromptChannel> prompts) {
  AgentInjectHandle handle(StructuredEndpoint{std::move(prompts)}, std::chrono::steady_clock::now());
  PANE_REGISTRY.insert(agent_id, handle);
  return handle;
}

void unregister_pane(const std::string& agent_id, std::chrono::steady_clock::time_point created_at) {
  PANE_REGISTRY.remove_if(agent_id, created_at);
}

}  // namespace agent_pty
