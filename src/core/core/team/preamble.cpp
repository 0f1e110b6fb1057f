#include "core/team/preamble.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "agent_tasks.hpp"
#include "backend/engine_driver.hpp"
#include "backend/engines/claude.hpp"
#include "backend/keys.hpp"
#include "core/state/mutators.hpp"
#include "core/state/store.hpp"
#include "core/team/preamble_texts.hpp"
#include "media_tracker.hpp"
#include "panes/structured.hpp"
#include "plugins.hpp"
#include "roles.hpp"
#include "util/utf8.hpp"
#include "webpane.hpp"

namespace core::preamble {

using Json = nlohmann::ordered_json;

namespace {

std::string text(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& empty_object() {
  static const Json e = Json::object();
  return e;
}

// Fills each "{}" of the template with the next value, in order.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  auto v = values.begin();
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (v != values.end() && tmpl.compare(i, 2, "{}") == 0) {
      out += *v++;
      i += 2;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

std::mutex& settings_mu() {
  static std::mutex mu;
  return mu;
}
Settings& settings_slot() {
  static Settings s;
  return s;
}

// A key-store lookup that fails counts as no key.
bool key_present(std::string_view name) {
  try {
    return backend::keys::resolve_entry(name).has_value();
  } catch (...) {
    return false;
  }
}

bool on(const std::atomic<bool>& flag) { return flag.load(std::memory_order_acquire); }

bool browser_mode_on(const std::string& mode) { return mode == "shared" || mode == "visible" || mode == "headless"; }

std::string ask_paragraph(const std::string& engine) {
  auto [style, detail] = structured::presentation_for_engine(engine);
  (void)detail;
  const bool structured_pane = style == structured::AgentRenderStyle::Acp || style == structured::AgentRenderStyle::Native;
  return structured_pane ? fill(texts::ASK_CARD, {"8", "10"}) : std::string(texts::ASK_TERMINAL);
}

void integration_sections(std::vector<std::string>& parts, const Json& agent, const Settings& cfg) {
  if (on(agent_tasks::ENABLED)) parts.emplace_back(TASKS_DISPLAY_INSTRUCTION);
  if (on(media_tracker::ENABLED) && on(media_tracker::DECLARED_ROUTE)) parts.emplace_back(texts::MEDIA);
  if (on(plugins::FAL_ENABLED) && key_present("plugin-fal")) parts.push_back(fill(texts::FAL, {cfg.fal_domain}));
  if (on(plugins::TOPAZ_ENABLED)) {
    const bool web = plugins::topaz::AUTH_MODE.load(std::memory_order_acquire) == 1;
    if (web)
      parts.push_back(fill(texts::TOPAZ_WEB, {cfg.topaz_web_host, cfg.topaz_web_host, cfg.topaz_web_host,
                                              cfg.topaz_cookie_domain}));
    else if (key_present("plugin-topaz"))
      parts.emplace_back(texts::TOPAZ_API);
  }
  if (on(plugins::HI3D_ENABLED)) {
    const bool web = plugins::hi3d::AUTH_MODE.load(std::memory_order_acquire) == 1;
    if (web)
      parts.push_back(fill(texts::HI3D_WEB, {cfg.hi3d_web_domain, cfg.hi3d_web_domain}));
    else if (plugins::hi3d::has_credentials())
      parts.push_back(fill(texts::HI3D_API, {cfg.hi3d_domain}));
  }
  if (plugins::adobe_ready()) parts.emplace_back(texts::ADOBE);
  if (auto comfy = plugins::comfy_instructions()) parts.push_back(std::move(*comfy));
  const std::string mode = text(agent, "browser_mode");
  if (browser_mode_on(mode)) parts.emplace_back(texts::BROWSER_CONTENT);
  if (browser_mode_on(mode) && webpane::shared_browser_kind() == 255) parts.emplace_back(texts::EMBEDDED_BROWSER);
  if (mode == "shared") parts.emplace_back(texts::OWN_TAB);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "  ";
    out += parts[i];
  }
  return out;
}

// The preamble is one command-line argument: a line break in any inserted
// value (a task, a name, an integration text) becomes one space.
std::string one_line(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += (s[i] == '\n' || s[i] == '\r') ? ' ' : s[i];
  }
  return out;
}

std::string entry(const Json& mate, std::size_t task_limit) {
  std::string badge;
  if (truthy(mate, "role"))
    badge = " \u2014 " + roles::badge(text(mate, "role"), text(mate, "specialty"), text(mate, "tier"));
  std::string task = "idle";
  if (truthy(mate, "task")) {
    task = text(mate, "task");
    if (task.size() > task_limit) task = std::string(util::utf8::cut(task, task_limit)) + "\u2026";
  }
  return text(mate, "name") + " [" + text(mate, "model") + "]" + badge + ": " + task;
}

std::string join_entries(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += "; ";
    out += entries[i];
  }
  return out;
}

}  // namespace

Settings settings() {
  std::lock_guard lock(settings_mu());
  return settings_slot();
}

void set_settings(Settings s) {
  std::lock_guard lock(settings_mu());
  settings_slot() = std::move(s);
}

std::string py_str(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

bool truthy(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() != 0;
  if (it->is_number_float()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return !it->empty();
}

std::string agent_cwd(const Json& agent, const Json& workspace) {
  if (truthy(agent, "cwd")) {
    std::string own(util::utf8::trim(py_str(agent.at("cwd"))));
    if (!own.empty()) return own;
  }
  return text(workspace, "path");
}

std::string agent_engine(const Json& agent, const Json& workspace) {
  if (truthy(agent, "engine")) {
    std::string own(util::utf8::trim(py_str(agent.at("engine"))));
    if (!own.empty()) return own;
  }
  if (truthy(workspace, "engine")) {
    const Json& ws = workspace.at("engine");
    if (!ws.is_string()) return py_str(ws);
    if (!util::utf8::trim(ws.get_ref<const std::string&>()).empty()) return ws.get<std::string>();
  }
  return "claude-code";
}

std::optional<std::string> role_charter(const Json& agent) {
  return roles::charter(text(agent, "role"), text(agent, "specialty"), text(agent, "tier"));
}

std::string ue5_preamble(const Json& workspace) {
  const Json* mcp_p = &empty_object();
  if (workspace.is_object()) {
    auto it = workspace.find("mcp");
    if (it != workspace.end() && it->is_object()) mcp_p = &*it;
  }
  const Json& mcp = *mcp_p;
  const std::string flavour = mcp.contains("flavor") && mcp.at("flavor").is_string() ? text(mcp, "flavor") : "unknown";
  const std::string server = mcp.contains("name") && mcp.at("name").is_string() ? text(mcp, "name") : "?";
  const std::string vcs = workspace.is_object() && workspace.contains("vcs") && workspace.at("vcs").is_string()
                              ? text(workspace, "vcs")
                              : "none";
  const std::string engine_version = workspace.is_object() && workspace.contains("ue_engine") &&
                                             workspace.at("ue_engine").is_string()
                                         ? text(workspace, "ue_engine")
                                         : "?";
  const Settings cfg = settings();
  const std::string flavour_line = flavour == "native" ? fill(texts::NATIVE_FLAVOUR, {texts::IDENTITY_PROXY})
                                                       : std::string(texts::BRIDGE_FLAVOUR);
  std::string mcp_line;
  if (!mcp.empty()) {
    const Json* def = &empty_object();
    auto d = mcp.find("def");
    if (d != mcp.end() && d->is_object()) def = &*d;
    auto [usable, status] = backend::engines::claude::mcp_definition_status(*def);
    if (usable)
      mcp_line = fill(
          "Your live-editor bridge is the MCP server \"{}\" ({}); its tools are namespaced mcp__{}__* and you already "
          "have blanket permission to call them. {}",
          {server, flavour, backend::engine_driver::safe_mcp_id(server), flavour_line});
    else
      mcp_line = fill(
          "The configured Unreal MCP server \"{}\" was not attached to this session because {}. Use the "
          "always-available wendrix tools unreal_editor_status, start_unreal_editor, and stop_unreal_editor to "
          "manage the editor around builds. start_unreal_editor automatically reconnects this agent after native MCP "
          "is ready while preserving its Conduct assignment. {}",
          {server, status, flavour_line});
  } else {
    mcp_line = std::string(texts::NO_BACKEND);
  }
  std::string vcs_line;
  if (vcs == "svn") vcs_line = fill(texts::SVN_LINE, {cfg.svn_projects_folder});
  else if (vcs == "perforce") vcs_line = fill(texts::PERFORCE_LINE, {cfg.perforce_projects_folder});
  return fill(texts::UNREAL_TEMPLATE, {text(workspace, "name"), text(workspace, "uproject"), engine_version, mcp_line,
                                       texts::EDITOR_CONTENT, vcs_line});
}

std::vector<const Json*> mates(const store::RawState& state, const Json& agent) {
  std::vector<const Json*> out;
  const std::string wid = text(agent, "workspace_id");
  const std::string id = text(agent, "id");
  for (const auto& a : state.agents)
    if (a.is_object() && text(a, "workspace_id") == wid && text(a, "id") != id) out.push_back(&a);
  return out;
}

std::vector<std::string> link_ids(const Json& agent) {
  std::vector<std::string> out;
  if (!agent.is_object()) return out;
  auto it = agent.find("links");
  if (it == agent.end() || !it->is_array()) return out;
  for (const auto& l : *it)
    if (l.is_string()) out.push_back(l.get<std::string>());
  return out;
}

std::vector<std::string> build_roster(const std::vector<const Json*>& teammates, std::size_t task_limit) {
  std::vector<std::string> out;
  out.reserve(teammates.size());
  for (const Json* m : teammates) out.push_back(entry(*m, task_limit));
  return out;
}

std::string roster_text(const std::vector<const Json*>& teammates, std::size_t budget) {
  if (teammates.empty()) return "none yet";
  const auto full = build_roster(teammates, 120);
  std::string joined = join_entries(full);
  if (joined.size() <= budget) return joined;
  for (std::size_t limit : {80, 40, 20}) {
    joined = join_entries(build_roster(teammates, limit));
    if (joined.size() <= budget) return joined;
  }
  const std::size_t limit = budget > 20 ? budget - 20 : 0;
  std::vector<std::string> taken;
  std::size_t total = 0;
  for (const auto& e : full) {
    const std::size_t next = total + (taken.empty() ? 0 : 2) + e.size();
    if (next > limit) break;
    total = next;
    taken.push_back(e);
  }
  std::string out = join_entries(taken);
  if (taken.size() < full.size()) out += "; +" + std::to_string(full.size() - taken.size()) + " more";
  return out;
}

std::string build_preamble_raw(const store::RawState& state, const Json& agent, const Json& workspace) {
  const Settings cfg = settings();
  const std::string cwd = agent_cwd(agent, workspace);
  const std::string engine = agent_engine(agent, workspace);
  const auto teammates = mates(state, agent);
  std::vector<std::string> parts;
  const bool team = mutators::workspace_has_lead(state, text(workspace, "id"));
  if (team) {
    parts.push_back(fill(
        "You are \"{}\", one of several AI agents collaborating in shared workspace \"{}\". Your working folder is "
        "{}; the shared workspace and board root is {}.",
        {text(agent, "name"), text(workspace, "name"), cwd, text(workspace, "path")}));
    parts.emplace_back();  // the roster line, once the rest is measured
    const auto links = link_ids(agent);
    const std::string self = text(agent, "id");
    std::string collaborators;
    for (const Json* m : teammates) {
      const std::string mid = text(*m, "id");
      bool linked = std::find(links.begin(), links.end(), mid) != links.end();
      if (!linked) {
        const auto theirs = link_ids(*m);
        linked = std::find(theirs.begin(), theirs.end(), self) != theirs.end();
      }
      if (!linked) continue;
      if (!collaborators.empty()) collaborators += ", ";
      collaborators += text(*m, "name") + " (" + mid + ")";
    }
    if (!collaborators.empty())
      parts.push_back("Direct collaborators: " + collaborators + " \u2014 coordinate with them via send_message.");
    parts.emplace_back(texts::TEAM_TOOLS);
    parts.push_back(ask_paragraph(engine));
    integration_sections(parts, agent, cfg);
    parts.emplace_back(texts::PROGRESS);
    parts.push_back(fill(texts::HEARTBEAT, {"investigating, implementing, reviewing, waiting", "5"}));
    parts.push_back(fill(texts::SIGN_OFF, {cfg.signoff_check_command, cfg.signoff_build_command}));
    parts.emplace_back(texts::CROSSED_MESSAGES);
    if (truthy(agent, "role")) {
      auto charter = role_charter(agent);
      parts.push_back(charter ? *charter : "Your role on this team: " + text(agent, "role") + ".");
    }
    const std::string role = text(agent, "role");
    if (role == "reviewer") parts.emplace_back(texts::REVIEWER);
    else if (role == "tester") parts.emplace_back(texts::TESTER);
    if (truthy(agent, "task"))
      parts.push_back("Your current assigned task: " + text(agent, "task") +
                      ". Follow its structured task instructions and do not duplicate teammate work.");
    if (truthy(agent, "is_lead")) {
      parts.emplace_back(texts::LEAD);
      parts.push_back(roles::lead_briefing());
      parts.emplace_back(texts::CONDUCT_GOAL);
      parts.emplace_back(texts::WAVES);
      parts.emplace_back(texts::STALENESS);
    }
    if (truthy(workspace, "ue5")) parts.push_back(ue5_preamble(workspace));
    // Budget: what is left of the cap once every other part, the gaps and
    // the roster line's fixed words are counted.
    std::size_t used = 17;
    for (const auto& p : parts) used += p.size();
    used += 2 * (parts.size() - 1);
    const std::size_t budget = used < PREAMBLE_CAP ? PREAMBLE_CAP - used : 0;
    parts[1] = "Teammates here: " + roster_text(teammates, budget) + ".";
  } else {
    parts.push_back(fill("You are \"{}\", an independent AI agent working in \"{}\" at {}.",
                         {text(agent, "name"), text(workspace, "name"), cwd}));
    parts.emplace_back(texts::NO_CONDUCTOR);
    for (const Json* m : teammates)
      if (agent_cwd(*m, workspace) == cwd) {
        parts.emplace_back(texts::SHARED_FOLDER);
        break;
      }
    parts.emplace_back(texts::OPTIONAL_TOOLS);
    parts.push_back(ask_paragraph(engine));
    integration_sections(parts, agent, cfg);
    if (truthy(agent, "role")) {
      auto charter = role_charter(agent);
      parts.push_back(charter ? *charter : "Your role: " + text(agent, "role") + ".");
    }
    if (truthy(agent, "task")) parts.push_back("Your current assigned task: " + text(agent, "task") + ".");
    if (truthy(workspace, "ue5")) parts.push_back(ue5_preamble(workspace));
  }
  return one_line(join(parts));
}

std::string cap_preamble(std::string text) {
  if (text.size() <= PREAMBLE_CAP) return text;
  std::string cut(util::utf8::cut(text, PREAMBLE_CAP));
  return cut + "\u2026 [preamble truncated at " + std::to_string(PREAMBLE_CAP) +
         " bytes to fit the process command line]";
}

std::optional<std::string> build_preamble(const store::RawState& state, const std::string& agent_id) {
  auto it = state.agents.find(agent_id);
  if (it == state.agents.end() || !it->is_object()) return std::nullopt;
  const Json* workspace = &empty_object();
  auto ws = state.workspaces.find(text(*it, "workspace_id"));
  if (ws != state.workspaces.end() && ws->is_object()) workspace = &*ws;
  return cap_preamble(build_preamble_raw(state, *it, *workspace));
}

}  // namespace core::preamble
