#include "client/launch.hpp"

#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "panic.hpp"

namespace client {

namespace {

using Json = nlohmann::ordered_json;

std::string agent_path(std::string_view agent_id, std::string_view leaf) {
  return "/api/agents/" + segment(agent_id) + "/" + std::string(leaf);
}

std::string body_of(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A reader message with any quoted string value taken out: the launch spec holds
// the agent's token and environment.
std::string without_quoted_values(const std::string& message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '"') {
      out += message[i];
      continue;
    }
    for (++i; i < message.size() && message[i] != '"'; ++i)
      if (message[i] == '\\') ++i;
    out += "\"…\"";
  }
  return out;
}

struct AheadState {
  std::optional<LaunchOutcome> result;  // none while the fetch runs
};

enum class RestorableState { checking, known_true, known_false };

// A process-wide map from agent id to its entry, created on first use.
template <class V>
struct AheadMap {
  std::mutex mu;
  std::map<std::string, V> entries;
};

AheadMap<AheadState>& launch_ahead() {
  static auto* ahead = new AheadMap<AheadState>();
  return *ahead;
}

AheadMap<RestorableState>& restorable_ahead() {
  static auto* ahead = new AheadMap<RestorableState>();
  return *ahead;
}

// Unless the agent has an entry already: inserts `initial` and runs `work`
// on a thread of its own. A thread that cannot start takes its entry back
// out, so a later request starts afresh.
template <class V>
void start_ahead(AheadMap<V>& map, const std::string& agent_id, V initial, const std::string& thread_name,
                 std::function<void()> work) {
  {
    std::lock_guard lock(map.mu);
    if (!map.entries.try_emplace(agent_id, std::move(initial)).second) return;
  }
  try {
    panic::guarded_thread(thread_name, std::move(work)).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(map.mu);
    map.entries.erase(agent_id);
  }
}

// Guarded-call outcome of a pane report: false on 2xx, true on 425 where
// allowed, else the error detail.
Expected<bool> report(const Endpoint& ep, const std::string& path, const Json& body, bool not_yet_allowed) {
  auto reply = shape::any_status(ep, "POST", path, body_of(body), kFrameCallLimit);
  if (!reply) return tl::unexpected(reply.error());
  if (reply->status >= 200 && reply->status <= 299) return false;
  if (not_yet_allowed && reply->status == 425) return true;
  const std::string text = reply->body_error ? std::string() : reply->body;
  return tl::unexpected(error_detail(text, static_cast<std::uint16_t>(reply->status)));
}

}  // namespace

LaunchOutcome fetch_launch_spec(const Endpoint& ep, std::string_view agent_id) {
  const std::string path = agent_path(agent_id, "launch-spec");
  const std::string url = ep.base + path;
  auto reply = shape::any_status(ep, "GET", path, std::nullopt, kLaunchSpecLimit);
  if (!reply) return tl::unexpected(reply.error());
  if (reply->body_error) return tl::unexpected("read body: " + *reply->body_error);
  if (reply->status < 200 || reply->status > 299) {
    auto v = Json::parse(reply->body, nullptr, false);
    if (v.is_object() && v.contains("detail") && v["detail"].is_string()) return tl::unexpected(v["detail"].get<std::string>());
    const auto status = static_cast<unsigned>(reply->status);
    return tl::unexpected("HTTP " + std::to_string(status) + " " + std::string(reason_phrase(status)));
  }
  auto value = sjson::from_text<Json>(reply->body);
  if (!value) return tl::unexpected("parse " + url + ": " + without_quoted_values(value.error().text()));
  LaunchResult out;
  if (value->is_object() && value->contains("session_restore") && (*value)["session_restore"].is_string())
    out.session_restore = (*value)["session_restore"].get<std::string>();
  if (value->is_object()) value->erase("session_restore");
  auto spec = sjson::from_value<model::LaunchSpec>(*value);
  if (!spec) return tl::unexpected("parse " + url + ": " + without_quoted_values(spec.error().text()));
  out.spec = std::move(*spec);
  return out;
}

void request_launch_spec(const Endpoint& ep, const std::string& agent_id, Wake wake) {
  start_ahead(launch_ahead(), agent_id, AheadState{}, "launch-spec-" + agent_id, [ep, agent_id, wake = std::move(wake)] {
    LaunchOutcome result = fetch_launch_spec(ep, agent_id);
    {
      auto& a = launch_ahead();
      std::lock_guard lock(a.mu);
      auto it = a.entries.find(agent_id);
      if (it != a.entries.end()) it->second.result = std::move(result);
    }
    if (wake) wake();
  });
}

std::optional<LaunchOutcome> take_launch_spec(const std::string& agent_id) {
  auto& ahead = launch_ahead();
  std::lock_guard lock(ahead.mu);
  auto it = ahead.entries.find(agent_id);
  if (it == ahead.entries.end() || !it->second.result) return std::nullopt;
  auto out = std::move(it->second.result);
  ahead.entries.erase(it);
  return out;
}

void forget_launch_spec(const std::string& agent_id) {
  auto& ahead = launch_ahead();
  std::lock_guard lock(ahead.mu);
  ahead.entries.erase(agent_id);
}

std::vector<std::string> agents_with_ready_launch_specs() {
  auto& ahead = launch_ahead();
  std::lock_guard lock(ahead.mu);
  std::vector<std::string> ids;
  for (const auto& [id, state] : ahead.entries)
    if (state.result) ids.push_back(id);
  return ids;
}

Expected<bool> session_restorable(const Endpoint& ep, std::string_view agent_id) {
  const std::string path = agent_path(agent_id, "session-restorable");
  auto body = shape::plain_read(ep, path, kBackgroundCallLimit);
  if (!body) return tl::unexpected(body.error());
  auto value = sjson::from_text<Json>(*body);
  if (!value) return tl::unexpected("parse " + ep.base + path + ": " + value.error().text());
  if (!value->is_object()) return tl::unexpected("parse " + ep.base + path + ": expected an object");
  auto it = value->find("restorable");
  if (it == value->end()) return false;
  if (!it->is_boolean()) return tl::unexpected("parse " + ep.base + path + ": \"restorable\" is not a boolean");
  return it->get<bool>();
}

void request_session_restorable(const Endpoint& ep, const std::string& agent_id, Wake wake) {
  start_ahead(restorable_ahead(), agent_id, RestorableState::checking, "restorable-" + agent_id,
              [ep, agent_id, wake = std::move(wake)] {
                auto answer = session_restorable(ep, agent_id);
                {
                  auto& a = restorable_ahead();
                  std::lock_guard lock(a.mu);
                  a.entries[agent_id] = answer && *answer ? RestorableState::known_true : RestorableState::known_false;
                }
                if (wake) wake();
              });
}

std::optional<bool> peek_session_restorable(const std::string& agent_id) {
  auto& ahead = restorable_ahead();
  std::lock_guard lock(ahead.mu);
  auto it = ahead.entries.find(agent_id);
  if (it == ahead.entries.end() || it->second == RestorableState::checking) return std::nullopt;
  return it->second == RestorableState::known_true;
}

void forget_session_restorable() {
  auto& ahead = restorable_ahead();
  std::lock_guard lock(ahead.mu);
  ahead.entries.clear();
}

Expected<bool> pane_ready(const Endpoint& ep, std::string_view agent_id, const std::string& generation,
                          bool first_prompt_delivered) {
  return report(ep, agent_path(agent_id, "pane-ready"),
                Json{{"session_generation", generation}, {"first_prompt_delivered", first_prompt_delivered}}, true);
}

Expected<bool> pane_stopped(const Endpoint& ep, std::string_view agent_id,
                            const std::optional<std::string>& generation) {
  return report(ep, agent_path(agent_id, "pane-stopped"), Json{{"session_generation", generation.value_or("")}},
                true);
}

tl::expected<void, std::string> pane_preserve(const Endpoint& ep, std::string_view agent_id,
                                              const std::string& generation) {
  return shape::plain_write(ep, "POST", agent_path(agent_id, "pane-preserve"),
                            body_of(Json{{"session_generation", generation}}), kFrameCallLimit);
}

tl::expected<void, std::string> pane_session_versioned(const Endpoint& ep, std::string_view agent_id,
                                                       const std::string& generation, const std::string& session_id,
                                                       const std::string& engine_version) {
  auto r = report(ep, agent_path(agent_id, "pane-session"),
                  Json{{"session_generation", generation}, {"session_id", session_id}, {"engine_version", engine_version}},
                  false);
  if (!r) return tl::unexpected(r.error());
  return {};
}

tl::expected<void, std::string> session_discard(const Endpoint& ep, std::string_view agent_id) {
  auto r = shape::plain_write(ep, "POST", agent_path(agent_id, "session-discard"), std::nullopt, kFrameCallLimit);
  if (r) poke_state_refresh();
  return r;
}

}  // namespace client
