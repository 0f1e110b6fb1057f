#include "core/conduct/queue.hpp"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/store.hpp"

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
  std::size_t n = store.with_write([&](store::RawState& st) -> std::size_t {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return 0;
    auto q = it->find("_pending_prompts");
    if (q == it->end() || !q->is_array()) return 0;
    std::vector<std::string> keys;
    for (const auto& e : *q) {
      if (!tagged_with(e, nonce)) continue;
      auto k = e.find("key");
      keys.push_back(k != e.end() && k->is_string() ? k->get<std::string>() : std::string());
    }
    if (keys.empty()) return 0;
    if (!delivered) {
      for (auto& e : *q)
        if (tagged_with(e, nonce)) e.erase("argv_launch");
      return keys.size();
    }
    Json kept = Json::array();
    for (auto& e : *q)
      if (!tagged_with(e, nonce)) kept.push_back(std::move(e));
    *q = std::move(kept);
    for (const auto& k : keys) settle_delivered_prompt_locked(st, k);
    return keys.size();
  });
  if (n > 0) store.mark_dirty();
  return n;
}

void ensure_prompt_flusher(const store::Store& store, const std::string& agent_id) {
  // The flusher that types waiting prompts into a calm pane is not part of
  // this build; waiting prompts stay on the record until it is.
  const bool waiting = store.with_read([&](const store::RawState& st) {
    auto it = st.agents.find(agent_id);
    if (it == st.agents.end() || !it->is_object()) return false;
    auto q = it->find("_pending_prompts");
    return q != it->end() && q->is_array() && !q->empty();
  });
  if (waiting) spdlog::debug("prompt flusher: prompts wait for agent {}; no flusher in this build", agent_id);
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
  for (auto g = state.goals.begin(); g != state.goals.end(); ++g) {
    if (!g->is_object()) continue;
    auto tasks = g->find("tasks");
    if (tasks == g->end() || !tasks->is_array()) continue;
    for (auto& t : *tasks) {
      if (!t.is_object()) continue;
      auto id = t.find("id");
      if (id == t.end() || !id->is_string() || id->get<std::string>() != task_id) continue;
      auto status = t.find("status");
      if (status != t.end() && status->is_string() && status->get<std::string>() == "queued") {
        t["status"] = "dispatched";
        t["dispatched_at"] = now_seconds();
      }
      return;
    }
  }
}

}  // namespace core::conduct::queue
