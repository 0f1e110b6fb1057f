#include "core/conduct/queue.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/team/inbox.hpp"
#include "core/state/store.hpp"
#include "util/json_member.hpp"
#include "util/random.hpp"

namespace core::conduct::queue {

using Json = nlohmann::ordered_json;

namespace {

double now_seconds() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  double s = std::chrono::duration<double>(d).count();
  return s < 0 ? 0 : s;
}

std::vector<std::string> split(const std::string& key) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto colon = key.find(':', start);
    out.push_back(key.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return out;
    start = colon + 1;
  }
}

using util::json_member::text_of;

Json* pending_of(store::RawState& st, const std::string& agent_id) {
  auto it = st.agents.find(agent_id);
  if (it == st.agents.end() || !it->is_object()) return nullptr;
  auto q = it->find("_pending_prompts");
  return q != it->end() && q->is_array() ? &*q : nullptr;
}

Json entry(const std::string& key, const std::string& text) {
  return Json{{"key", key}, {"text", text}, {"created_at", now_seconds()}};
}

bool tagged_with(const Json& entry, const std::string& nonce) {
  if (!entry.is_object()) return false;
  auto t = entry.find("argv_launch");
  return t != entry.end() && t->is_string() && t->get<std::string>() == nonce;
}

}  // namespace

std::string current_launch_nonce(const Json& agent) {
  if (!agent.is_object()) return {};
  auto n = agent.find("_session_nonce");
  return n != agent.end() && n->is_string() ? n->get<std::string>() : std::string();
}

std::optional<std::string> claim_first_prompt_locked(store::RawState& state, const std::string& agent_id,
                                                     const std::string& nonce) {
  if (nonce.empty()) return std::nullopt;
  auto it = state.agents.find(agent_id);
  if (it == state.agents.end() || !it->is_object()) return std::nullopt;
  auto q = it->find("_pending_prompts");
  if (q == it->end() || !q->is_array() || q->empty()) return std::nullopt;
  for (const auto& e : *q) {
    if (!tagged_with(e, nonce)) continue;
    auto text = e.find("text");
    if (text != e.end() && text->is_string()) return text->get<std::string>();
    return std::nullopt;
  }
  Json& first = q->front();
  if (!first.is_object()) return std::nullopt;
  auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return std::nullopt;
  std::string claimed = text->get<std::string>();  // before the insert moves the entries
  first["argv_launch"] = nonce;
  return claimed;
}

std::size_t resolve_first_prompt_claim(const store::Store& store, const std::string& agent_id,
                                       const std::string& nonce, bool delivered) {
  if (nonce.empty()) return 0;
  const std::size_t n = claim_resolution_step(store, agent_id, nonce, delivered).size();
  if (n > 0) store.mark_dirty();
  return n;
}

void mark_prompt_delivered_locked(store::RawState& state, const std::string& key) {
  auto seg = split(key);
  if (seg.size() < 3 || seg[0] != "goal" || seg[2].rfind("plan", 0) != 0) return;
  auto g = state.goals.find(seg[1]);
  if (g == state.goals.end() || !g->is_object()) return;
  (*g)["last_prompt_at"] = now_seconds();
  auto a = g->find("prompt_attempts");
  std::int64_t attempts = a != g->end() && a->is_number_integer() ? a->get<std::int64_t>() : 0;
  (*g)["prompt_attempts"] = attempts + 1;
}

void settle_delivered_prompt_locked(store::RawState& state, const std::string& key) {
  mark_prompt_delivered_locked(state, key);
  if (key.size() <= 4 || key.rfind("task:", 0) != 0) return;
  const std::string task_id = split(key)[1];
  auto loc = find_task_location(state, task_id);
  if (!loc) return;
  Json* task = task_at_mut(state, loc->goal_id, loc->index);
  if (!task || text_of(*task, "status") != "queued") return;
  (*task)["status"] = "dispatched";
  (*task)["dispatched_at"] = now_seconds();
}

std::string prompt_family(const std::string& key) {
  auto seg = split(key);
  if (seg.size() >= 3 && seg[0] == "goal" && seg[2].rfind("plan", 0) == 0) return "goal:" + seg[1] + ":plan";
  if (seg.size() >= 2 && seg[0] == "schedule") return "schedule:" + seg[1];
  if (seg.size() >= 2 && seg[0] == "task") return "task:" + seg[1];
  return key;
}

std::string unix_to_utc_label(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::trunc(seconds));
  std::int64_t days = whole / 86400;
  std::int64_t sod = whole % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(sod / 3600),
                static_cast<long long>(sod % 3600 / 60), static_cast<long long>(sod % 60));
  return buf;
}

std::string replay_text(const std::string& key, const std::string& text, double created_at) {
  if (key.size() > 4 && key.rfind("chat:", 0) == 0) return "[queued " + unix_to_utc_label(created_at) + "] " + text;
  return text;
}

std::optional<TaskLocation> find_task_location(const store::RawState& state, const std::string& task_id) {
  for (auto g = state.goals.begin(); g != state.goals.end(); ++g) {
    if (!g->is_object()) continue;
    auto tasks = g->find("tasks");
    if (tasks == g->end() || !tasks->is_array()) continue;
    for (std::size_t i = 0; i < tasks->size(); ++i) {
      const Json& t = (*tasks)[i];
      if (!t.is_object()) continue;
      auto id = t.find("id");
      if (id != t.end() && id->is_string() && id->get<std::string>() == task_id) return TaskLocation{g.key(), i};
    }
  }
  return std::nullopt;
}

TaskFields task_fields(const store::RawState& state, const std::string& goal_id, std::size_t index) {
  auto g = state.goals.find(goal_id);
  if (g == state.goals.end() || !g->is_object()) return {};
  auto tasks = g->find("tasks");
  if (tasks == g->end() || !tasks->is_array() || index >= tasks->size()) return {};
  const Json& t = (*tasks)[index];
  return TaskFields{text_of(t, "assignee_id"), text_of(t, "status"), text_of(t, "title")};
}

Json* task_at_mut(store::RawState& state, const std::string& goal_id, std::size_t index) {
  auto g = state.goals.find(goal_id);
  if (g == state.goals.end() || !g->is_object()) return nullptr;
  auto tasks = g->find("tasks");
  if (tasks == g->end() || !tasks->is_array() || index >= tasks->size()) return nullptr;
  Json& t = (*tasks)[index];
  return t.is_object() ? &t : nullptr;
}

queue_prompt::Phase queue_step(const store::Store& store, const std::string& agent_id, const std::string& family,
                               const std::string& key, const std::string& text) {
  return store.with_write([&](store::RawState& st) {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return queue_prompt::Phase::NoAgent;
    const Json* q = pending_of(st, agent_id);
    if (!q) return queue_prompt::Phase::Fresh;
    bool found = false;
    for (const auto& e : *q)
      if (prompt_family(text_of(e, "key")) == family) found = true;
    if (!found) return queue_prompt::Phase::Fresh;
    Json kept = Json::array();
    for (const auto& e : *q)
      if (prompt_family(text_of(e, "key")) != family) kept.push_back(e);
    kept.push_back(entry(key, text));
    (*it)["_pending_prompts"] = std::move(kept);
    return queue_prompt::Phase::Replaced;
  });
}

void append_step(const store::Store& store, const std::string& agent_id, const std::string& key,
                 const std::string& text) {
  store.with_write([&](store::RawState& st) {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return;
    if (Json* q = pending_of(st, agent_id)) {
      q->push_back(entry(key, text));
    } else {
      (*it)["_pending_prompts"] = Json::array({entry(key, text)});
    }
  });
}

void delivered_now_step(const store::Store& store, const std::string& key) {
  store.with_write([&](store::RawState& st) { mark_prompt_delivered_locked(st, key); });
}

std::vector<std::string> claim_resolution_step(const store::Store& store, const std::string& agent_id,
                                               const std::string& nonce, bool delivered) {
  return store.with_write([&](store::RawState& st) {
    std::vector<std::string> keys;
    Json* q = pending_of(st, agent_id);
    if (!q) return keys;
    for (auto& e : *q) {
      if (!tagged_with(e, nonce)) continue;
      keys.push_back(text_of(e, "key"));
      if (!delivered) e.erase("argv_launch");
    }
    if (!delivered || keys.empty()) return keys;
    Json kept = Json::array();
    for (auto& e : *q)
      if (!tagged_with(e, nonce)) kept.push_back(std::move(e));
    *q = std::move(kept);
    for (const auto& k : keys) settle_delivered_prompt_locked(st, k);
    return keys;
  });
}

PendingCopy flusher_read_step(const store::Store& store, const std::string& agent_id) {
  return store.with_read([&](const store::RawState& st) {
    PendingCopy out;
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return out;
    auto q = it->find("_pending_prompts");
    if (q != it->end() && q->is_array()) out.prompts = *q;
    out.nonce = current_launch_nonce(*it);
    return out;
  });
}

void flusher_delivered_step(const store::Store& store, const std::string& agent_id, const std::string& key) {
  store.with_write([&](store::RawState& st) {
    if (Json* q = pending_of(st, agent_id)) {
      Json kept = Json::array();
      for (auto& e : *q) {
        auto k = e.is_object() ? e.find("key") : e.end();
        const bool same = e.is_object() && k != e.end() && k->is_string() && k->get<std::string>() == key;
        if (!same) kept.push_back(std::move(e));
      }
      *q = std::move(kept);
    }
    settle_delivered_prompt_locked(st, key);
  });
}

bool flusher_check_step(const store::Store& store, const std::string& agent_id) {
  return store.with_read([&](const store::RawState& st) {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return false;
    auto q = it->find("_pending_prompts");
    return q != it->end() && q->is_array() && !q->empty();
  });
}

bool queue_prompt(const store::Store& store, const std::string& agent_id, const std::string& text, std::string key) {
  if (key.empty()) {
    key = util::random::uuid_v4();
    std::erase(key, '-');
  }
  const std::string family = prompt_family(key);
  const auto phase = queue_step(store, agent_id, family, key, text);
  if (phase == queue_prompt::Phase::NoAgent) return false;
  // A refused inbox item (full, too large) does not hold the prompt back.
  inbox::push_inbox(store, agent_id, inbox::from_from_key(key), text, inbox::kind_from_key(key));
  if (phase == queue_prompt::Phase::Fresh) {
    auto handle = agent_pty::PANE_REGISTRY.get(agent_id);
    if (handle && handle->alive() && handle->inject(text)) {
      delivered_now_step(store, key);
      store.mark_dirty();
      return true;
    }
    append_step(store, agent_id, key, text);
  }
  store.mark_dirty();
  ensure_prompt_flusher(store, agent_id);
  return false;
}

std::string FlushOutcome::describe() const {
  switch (kind) {
    case Kind::NoPending: return "NoPending";
    case Kind::PaneGone: return "PaneGone";
    case Kind::NotReady: return "NotReady";
    case Kind::InjectFailed: return "InjectFailed";
    case Kind::Delivered: return "Delivered(\"" + key + "\")";
  }
  return {};
}

FlusherSet& FLUSHERS = *new FlusherSet;

agent_pty::Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }
agent_pty::WallTime SystemClock::wall_now() const { return std::chrono::system_clock::now(); }
void SystemClock::sleep(agent_pty::Duration d) const { std::this_thread::sleep_for(d); }

namespace {

// Removes the agent's id when its flusher ends, however it ends.
struct FlusherRelease {
  std::string id;
  ~FlusherRelease() {
    std::lock_guard lock(FLUSHERS.mu);
    FLUSHERS.ids.erase(id);
  }
};

}  // namespace

void ensure_prompt_flusher(const store::Store& store, const std::string& agent_id) {
  const bool pending = flusher_check_step(store, agent_id);
  auto handle = agent_pty::PANE_REGISTRY.get(agent_id);
  if (!handle || !handle->alive() || !pending) return;
  {
    std::lock_guard lock(FLUSHERS.mu);
    if (!FLUSHERS.ids.insert(agent_id).second) return;
  }
  // Linux keeps 15 bytes of a thread name: "pf-" and the start of the id.
  auto started = agent_pty::start_pane_thread("pf-" + agent_id, [store, agent_id] {
    FlusherRelease release{agent_id};
    flush_pending(store, agent_id, SystemClock{});
  });
  if (!started) {
    spdlog::warn("prompt flusher for agent {} did not start: {}", agent_id, started.error());
    std::lock_guard lock(FLUSHERS.mu);
    FLUSHERS.ids.erase(agent_id);
  }
}

void flush_pending(const store::Store& store, const std::string& agent_id, const agent_pty::Clock& clock) {
  using namespace std::chrono_literals;
  while (true) {
    switch (flush_step(store, agent_id, clock).kind) {
      case FlushOutcome::Kind::NoPending:
      case FlushOutcome::Kind::PaneGone: return;
      case FlushOutcome::Kind::NotReady: clock.sleep(350ms); break;
      case FlushOutcome::Kind::InjectFailed:
      case FlushOutcome::Kind::Delivered: clock.sleep(750ms); break;
    }
  }
}

FlushOutcome flush_step(const store::Store& store, const std::string& agent_id, const agent_pty::Clock& clock) {
  using namespace std::chrono_literals;
  const PendingCopy copy = flusher_read_step(store, agent_id);
  const Json* candidate = nullptr;
  for (const auto& e : copy.prompts) {
    if (!copy.nonce.empty() && tagged_with(e, copy.nonce)) continue;
    // Removal after typing goes by key: an entry without one would be typed
    // again on every step, so it is never typed.
    auto k = e.is_object() ? e.find("key") : e.end();
    if (!e.is_object() || k == e.end() || !k->is_string()) continue;
    candidate = &e;
    break;
  }
  if (!candidate) return {FlushOutcome::Kind::NoPending, {}};
  auto handle = agent_pty::PANE_REGISTRY.get(agent_id);
  if (!handle || !handle->alive()) return {FlushOutcome::Kind::PaneGone, {}};

  const agent_pty::Instant now = clock.now();
  const auto since = [&](agent_pty::Instant t) { return now > t ? now - t : agent_pty::Duration::zero(); };
  const auto age_s = std::chrono::duration_cast<std::chrono::seconds>(since(handle->created_at())).count();
  const bool quiet = since(handle->last_output()) >= 1250ms;
  const auto activity = handle->activity();
  const bool idle =
      age_s >= 8 && (activity == agent_pty::Activity::Waiting || activity == agent_pty::Activity::Finished);
  if (age_s < 3 || !(quiet || idle)) return {FlushOutcome::Kind::NotReady, {}};

  const std::string key = text_of(*candidate, "key");
  const std::string text = text_of(*candidate, "text");
  double created_at = 0;
  if (candidate->is_object())
    if (auto c = candidate->find("created_at"); c != candidate->end() && c->is_number()) created_at = c->get<double>();
  if (!handle->inject(replay_text(key, text, created_at))) return {FlushOutcome::Kind::InjectFailed, {}};
  flusher_delivered_step(store, agent_id, key);
  store.mark_dirty();
  return {FlushOutcome::Kind::Delivered, key};
}

}  // namespace core::conduct::queue
