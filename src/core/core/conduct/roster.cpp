#include "core/conduct/roster.hpp"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "core/state/mutators.hpp"
#include "core/state/store.hpp"
#include "panes/agent_pty.hpp"
#include "util/json_member.hpp"
#include "util/utf8.hpp"

namespace core::conduct::roster {

using Json = nlohmann::ordered_json;

namespace {

using util::json_member::text_of;

std::string trimmed(const std::optional<std::string>& v) {
  return v ? std::string(util::utf8::trim(*v)) : std::string();
}

}  // namespace

bool flag_on(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() != 0 &&
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  return false;
}

std::pair<std::string, std::string> role_defaults(const std::string& role) {
  if (role == "builder") return {"opencode", "lmstudio/qwen/qwen3.6-35b-a3b"};
  if (role == "researcher") return {"claude-code", "sonnet"};
  if (role == "reviewer" || role == "tester") return {"claude-code", "opus"};
  return {};
}

Json creation_body(const std::string& workspace_id, const AgentSpec& spec) {
  Json body = Json::object();
  body["workspace_id"] = workspace_id;
  auto put = [&](const char* key, std::string value) {
    if (!value.empty()) body[key] = std::move(value);
  };
  const std::string role = trimmed(spec.role);
  auto [default_engine, default_model] = role_defaults(role);
  std::string engine = trimmed(spec.engine);
  std::string model = trimmed(spec.model);
  put("name", trimmed(spec.name));
  put("role", role);
  put("specialty", trimmed(spec.specialty));
  put("engine", engine.empty() ? default_engine : engine);
  put("model", model.empty() ? default_model : model);
  put("effort", trimmed(spec.effort));
  put("permission_mode", trimmed(spec.permission_mode));
  put("speed", trimmed(spec.speed));
  return body;
}

tl::expected<std::string, std::string> check_batch(const store::RawState& st, const std::string& caller_id,
                                                   const std::vector<AgentSpec>& specs) {
  auto caller = st.agents.find(caller_id);
  if (caller == st.agents.end() || !caller->is_object()) return tl::unexpected<std::string>("error: unknown caller");
  auto lead = caller->find("is_lead");
  if (lead == caller->end() || !flag_on(*lead))
    return tl::unexpected<std::string>("error: only the workspace Lead can create agents \u2014 use the UI or ask the user.");
  const std::string workspace_id = text_of(*caller, "workspace_id");
  auto ws = st.workspaces.find(workspace_id);
  bool allowed = false;
  if (ws != st.workspaces.end() && ws->is_object()) {
    auto flag = ws->find("lead_roster_creation");
    allowed = flag != ws->end() && flag_on(*flag);
  }
  if (!allowed)
    return tl::unexpected<std::string>(
        "error: this workspace has not enabled Lead roster creation \u2014 toggle 'Lead can create agents' on the "
        "workspace's Lead row.");
  if (specs.size() > MAX_BATCH)
    return tl::unexpected<std::string>("error: too many agents in one call (" + std::to_string(specs.size()) + " > " +
                          std::to_string(MAX_BATCH) + " max)");
  std::set<std::string> existing;
  for (const auto& a : st.agents)
    if (a.is_object() && text_of(a, "workspace_id") == workspace_id)
      existing.insert(util::utf8::ascii_lower(text_of(a, "name")));
  std::set<std::string> batch;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].is_lead.value_or(false))
      return tl::unexpected<std::string>("error: spec " + std::to_string(i + 1) +
                            " sets is_lead \u2014 the workspace already has a Lead; new agents cannot be leads");
    const std::string name = trimmed(specs[i].name);
    if (name.empty()) continue;
    const std::string key = util::utf8::ascii_lower(name);
    if (existing.contains(key))
      return tl::unexpected<std::string>("error: an agent named \"" + name + "\" already exists in this workspace");
    if (!batch.insert(key).second) return tl::unexpected<std::string>("error: duplicate name \"" + name + "\" within the batch");
  }
  return workspace_id;
}

tl::expected<std::vector<CreatedAgent>, std::string> create_team(const store::Store& store,
                                                                 const std::string& caller_id,
                                                                 const std::vector<AgentSpec>& specs) {
  struct Made {
    std::vector<CreatedAgent> rows;
    std::vector<std::pair<std::string, std::string>> tokens;  // token, agent id
  };
  // The batch is checked and built on a copy of the state under one write
  // lock; the copy replaces the state only when every agent was made, so a
  // spec the agent creation refuses leaves none of the batch behind.
  auto made = store.with_write([&](store::RawState& st) -> tl::expected<Made, std::string> {
    auto workspace_id = check_batch(st, caller_id, specs);
    if (!workspace_id) return tl::unexpected(workspace_id.error());
    Made out;
    if (specs.empty()) return out;
    store::RawState scratch = st;
    for (const auto& spec : specs) {
      auto created = mutators::create_agent_in_state(scratch, creation_body(*workspace_id, spec));
      if (!created) return tl::unexpected<std::string>("error: " + created.error().message);
      const Json& rec = created->record;
      out.rows.push_back({text_of(rec, "id"), text_of(rec, "name"), text_of(rec, "role"), text_of(rec, "engine"),
                          text_of(rec, "model")});
      out.tokens.emplace_back(std::move(created->token), created->id);
    }
    st = std::move(scratch);
    return out;
  });
  if (!made) return tl::unexpected(made.error());
  if (made->rows.empty()) return std::vector<CreatedAgent>{};
  for (const auto& [token, aid] : made->tokens) store.register_token(token, aid);
  store.mark_dirty();
  for (std::size_t i = 0; i < specs.size(); ++i)
    if (specs[i].start.value_or(false))
      agent_pty::enqueue_pane_lifecycle_request({agent_pty::PaneLifecycleRequest::Kind::Start, made->tokens[i].second});
  return std::move(made->rows);
}

}  // namespace core::conduct::roster
