#include "agent_tasks.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace agent_tasks {

namespace {

std::atomic<NowFn> g_now{nullptr};
std::atomic<TimedCallFn> g_timed_call{nullptr};

Instant now() {
  auto f = g_now.load(std::memory_order_acquire);
  return f ? f() : std::chrono::steady_clock::now();
}

// Trimmed and cut to at most `max_chars` characters.
std::string trimmed_cut(std::string_view text, std::size_t max_chars) {
  const std::string lossy = util::utf8::lossy(text);
  const std::string_view t = util::utf8::trim(lossy);
  std::size_t end = 0;
  for (std::size_t n = 0; n < max_chars && end < t.size(); ++n) util::utf8::next(t, end);
  return std::string(t.substr(0, end));
}

// The delivered list as shown: at most the first 64 items, blank titles
// skipped (their position still counts), default and de-duplicated ids.
std::vector<AgentTaskItem> cleaned(const std::vector<AgentTaskItem>& items) {
  std::vector<AgentTaskItem> out;
  std::set<std::string> used;
  const std::size_t n = std::min(items.size(), MAX_ITEMS);
  for (std::size_t i = 0; i < n; ++i) {
    std::string title = trimmed_cut(items[i].title, MAX_TITLE_CHARS);
    if (title.empty()) continue;
    std::string id = trimmed_cut(items[i].id, MAX_ID_CHARS);
    if (id.empty()) id = "task-" + std::to_string(i + 1);
    if (used.count(id)) {
      std::string free;
      for (std::size_t k = 2;; ++k) {
        free = id + "-" + std::to_string(k);
        if (!used.count(free)) break;
      }
      id = std::move(free);
    }
    used.insert(id);
    out.push_back(AgentTaskItem{std::move(id), std::move(title), items[i].status});
  }
  return out;
}

bool all_finished(const std::vector<AgentTaskItem>& items) {
  return std::all_of(items.begin(), items.end(), [](const AgentTaskItem& t) { return t.status.finished(); });
}

AgentTaskView view_of(const SessionEntry& e) {
  return AgentTaskView{e.engine, e.surface, e.tasks, e.updated_at, e.finished_at, e.source};
}

}  // namespace

// ------------------------------------------------------------ status

AgentTaskStatus AgentTaskStatus::from_wire(std::string_view word) {
  const std::string lossy = util::utf8::lossy(word);
  std::string w = util::utf8::ascii_lower(util::utf8::trim(lossy));
  for (char& c : w)
    if (c == ' ' || c == '-') c = '_';
  static const std::map<std::string_view, Value> words = {
      {"todo", Pending},         {"queued", Pending},        {"pending", Pending},      {"not_started", Pending},
      {"doing", InProgress},     {"active", InProgress},     {"working", InProgress},   {"started", InProgress},
      {"in_progress", InProgress}, {"done", Completed},      {"success", Completed},    {"complete", Completed},
      {"completed", Completed},  {"succeeded", Completed},   {"error", Blocked},        {"failed", Blocked},
      {"blocked", Blocked},      {"skipped", Cancelled},     {"canceled", Cancelled},   {"cancelled", Cancelled}};
  auto it = words.find(w);
  return it == words.end() ? Unspecified : it->second;
}

std::string_view AgentTaskStatus::label() const {
  switch (value) {
    case Pending: return "Pending";
    case InProgress: return "In progress";
    case Completed: return "Completed";
    case Blocked: return "Blocked";
    case Cancelled: return "Cancelled";
    case Unspecified: break;
  }
  return "Unspecified";
}

std::string_view label(AgentTaskSource s) {
  switch (s) {
    case AgentTaskSource::ProviderEvents: return "Provider event";
    case AgentTaskSource::NativePlanner: return "Native planner";
    case AgentTaskSource::AgentReportedMirror: break;
  }
  return "Agent-reported mirror";
}

// ------------------------------------------------------------ registry

ReplaceOutcome TaskRegistry::replace_entry(SessionEntry& entry, AgentTaskSource source,
                                           const std::vector<AgentTaskItem>& items, Instant at) {
  // A shown list of a higher-ranked source keeps the display.
  if (entry.tasks && entry.source < source) return ReplaceOutcome::Ignored;
  std::vector<AgentTaskItem> list = cleaned(items);
  if (list.empty()) {
    if (!entry.tasks) return ReplaceOutcome::Unchanged;
    entry.tasks.reset();
    return ReplaceOutcome::Changed;
  }
  const bool same = entry.tasks && *entry.tasks == list;
  // A first list is not reported as a change.
  const ReplaceOutcome outcome = entry.tasks && !same ? ReplaceOutcome::Changed : ReplaceOutcome::Unchanged;
  if (!all_finished(list))
    entry.finished_at.reset();
  else if (!(same && entry.finished_at))
    entry.finished_at = at;
  entry.tasks = std::move(list);
  entry.updated_at = at;
  entry.source = source;
  return outcome;
}

bool TaskRegistry::replace_current(const std::string& agent_id, AgentTaskSource source,
                                   const std::vector<AgentTaskItem>& items, Instant at) {
  auto it = entries.find(agent_id);
  if (it == entries.end()) return false;
  const ReplaceOutcome outcome = replace_entry(it->second, source, items, at);
  if (outcome == ReplaceOutcome::Changed) changed.insert(agent_id);
  return outcome != ReplaceOutcome::Ignored;
}

std::optional<AgentTaskView> TaskRegistry::view_at(const std::string& agent_id, Instant at) {
  auto it = entries.find(agent_id);
  if (it == entries.end()) return std::nullopt;
  SessionEntry& e = it->second;
  if (e.tasks && e.finished_at &&
      std::chrono::duration_cast<std::chrono::seconds>(at - *e.finished_at).count() > FINISHED_KEEP_SECS)
    e.tasks.reset();
  return view_of(e);
}

Guarded& TASKS() {
  static Guarded g;
  return g;
}

// ------------------------------------------------------------ operations

void set_enabled(bool on) {
  ENABLED.store(on, std::memory_order_release);
  if (on) return;
  auto& t = TASKS();
  std::lock_guard lock(t.mu);
  t.registry.entries.clear();
  t.registry.changed.clear();
}

void begin_session(const std::string& agent_id, const std::string& session_generation, const std::string& engine,
                   const std::string& surface) {
  if (!enabled()) return;
  auto& t = TASKS();
  std::lock_guard lock(t.mu);
  auto& reg = t.registry;
  if (auto it = reg.entries.find(agent_id); it != reg.entries.end() && it->second.session_generation == session_generation)
    return;
  reg.changed.erase(agent_id);
  SessionEntry fresh;
  fresh.session_generation = session_generation;
  fresh.engine = engine;
  fresh.surface = surface;
  reg.entries[agent_id] = std::move(fresh);
}

bool replace_provider_tasks(const std::string& agent_id, const std::string& session_generation,
                            const std::vector<AgentTaskItem>& items) {
  if (!enabled()) return false;
  const Instant at = now();
  auto& t = TASKS();
  std::lock_guard lock(t.mu);
  auto it = t.registry.entries.find(agent_id);
  if (it == t.registry.entries.end() || it->second.session_generation != session_generation) return false;
  return t.registry.replace_current(agent_id, AgentTaskSource::ProviderEvents, items, at);
}

namespace {
bool replace_from(AgentTaskSource source, const std::string& agent_id, const std::vector<AgentTaskItem>& items) {
  if (!enabled()) return false;
  const Instant at = now();
  auto& t = TASKS();
  std::lock_guard lock(t.mu);
  return t.registry.replace_current(agent_id, source, items, at);
}
}  // namespace

bool replace_native_planner_tasks(const std::string& agent_id, const std::vector<AgentTaskItem>& items) {
  return replace_from(AgentTaskSource::NativePlanner, agent_id, items);
}

bool replace_reported_tasks(const std::string& agent_id, const std::vector<AgentTaskItem>& items) {
  return replace_from(AgentTaskSource::AgentReportedMirror, agent_id, items);
}

std::optional<AgentTaskView> view(const std::string& agent_id) {
  std::optional<AgentTaskView> out;
  auto take = [&] {
    const Instant at = now();
    auto& t = TASKS();
    std::lock_guard lock(t.mu);
    out = t.registry.view_at(agent_id, at);
  };
  if (auto wrap = g_timed_call.load(std::memory_order_acquire))
    wrap("task view", take);
  else
    take();
  return out;
}

std::vector<std::string> take_plan_updates() {
  if (!enabled()) return {};
  auto& t = TASKS();
  std::lock_guard lock(t.mu);
  std::vector<std::string> out(t.registry.changed.begin(), t.registry.changed.end());
  t.registry.changed.clear();
  return out;
}

void clear_agent(const std::string& agent_id) {
  auto& t = TASKS();
  std::lock_guard lock(t.mu);
  t.registry.entries.erase(agent_id);
  t.registry.changed.erase(agent_id);
}

// ------------------------------------------------------------ list helpers

std::optional<std::size_t> position_of(const std::vector<AgentTaskItem>& items, std::string_view id) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].id == id) return i;
  return std::nullopt;
}

void remove_id(std::vector<AgentTaskItem>& items, std::string_view id) {
  std::erase_if(items, [&](const AgentTaskItem& t) { return t.id == id; });
}

std::string plan_text(const std::vector<AgentTaskItem>& items) {
  if (items.empty()) return "Task list cleared";
  std::string out;
  for (const auto& t : items) {
    if (!out.empty()) out += '\n';
    out += "\u2022 [";
    out += t.status.label();
    out += "] ";
    out += t.title;
  }
  return out;
}

// ------------------------------------------------------------ injection

void set_clock(NowFn f) { g_now.store(f, std::memory_order_release); }
void set_timed_call(TimedCallFn wrap) { g_timed_call.store(wrap, std::memory_order_release); }

}  // namespace agent_tasks
