#include "backend/engines/opencode.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "backend/engines/claude.hpp"
#include "backend/keys.hpp"
#include "plugins.hpp"
#include "model/agent.hpp"
#include "storage.hpp"

namespace backend::engines::opencode {

namespace fs = std::filesystem;
using engine_driver::J;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view TOKEN_PLAN_MODEL = "bailian-token-plan/qwen3.8-max-preview";

J str_array(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<J> items{J::str(first)};
  for (const auto& a : rest) items.push_back(J::str(a));
  return J::array(std::move(items));
}

}  // namespace

const std::string_view TASKS_PLUGIN = R"JS(// Managed by Wendrix: bridges OpenCode's native planner to the Tasks display.
// Rewritten at every launch; safe to delete.
// Inert unless OpenCode was launched with WENDRIX_TASKS_ENDPOINT in its environment.
export const WendrixTasks = async ({ client }) => {
  const endpoint = process.env.WENDRIX_TASKS_ENDPOINT;
  if (!endpoint) return {};
  const main = new Map();
  const isMain = async (id) => {
    if (!id) return true;
    if (main.has(id)) return main.get(id);
    let answer = true;
    try {
      const res = await client.session.get({ path: { id } });
      const data = res && res.data;
      answer = !(data && (data.parentID || data.parent_id));
    } catch (e) {
      answer = true;
    }
    main.set(id, answer);
    return answer;
  };
  return {
    event: async ({ event }) => {
      if (!event || event.type !== "todo.updated") return;
      const props = event.properties || {};
      if (!(await isMain(props.sessionID))) return;
      const todos = Array.isArray(props.todos) ? props.todos : [];
      const tasks = todos.map((t, i) => ({
        id: (t && t.id) || "todo-" + (i + 1),
        title: (t && t.content) || "",
        status: (t && t.status) || "pending",
      }));
      try {
        await fetch(endpoint, {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ tasks }),
        });
      } catch (e) {}
    },
  };
};
)JS";

engine_driver::LaunchSpec build_for_pane(std::vector<std::string> prefix, const model::Agent& agent,
                                         const fs::path& cwd, const std::string& token, const std::string& preamble,
                                         const std::string& mcp_url, bool native_terminal) {
  const auto ctx = claude::launch_context();
  engine_driver::LaunchSpec l;
  std::vector<J::Entry> mcp;
  // The token reaches OpenCode only through the environment.
  mcp.emplace_back("wendrix", J::object({{"type", J::str("remote")},
                                         {"url", J::str(claude::team_address(mcp_url))},
                                         {"enabled", J::boolean(true)},
                                         {"oauth", J::boolean(false)},
                                         {"headers", J::object({{"Authorization",
                                                                 J::str("Bearer {env:WENDRIX_MCP_TOKEN}")}})}}));
  if (auto b = engine_driver::browser_mcp_for_mode(agent.browser_mode, agent.id))
    mcp.emplace_back("wendrix_browser", J::object({{"type", J::str("local")},
                                                   {"command", str_array(b->command, b->args)},
                                                   {"enabled", J::boolean(true)},
                                                   {"timeout", J::num(120000)}}));
  for (const auto& [name, s] : plugins::mcp_servers()) {
    J e = J::object({{"enabled", J::boolean(true)}});
    if (s.url) {
      e.set("type", J::str("remote"));
      e.set("url", J::str(*s.url));
      if (s.bearer_env) e.set("headers", J::object({{"Authorization", J::str("Bearer {env:" + *s.bearer_env + "}")}}));
    } else if (s.command) {
      e.set("type", J::str("local"));
      e.set("command", str_array(*s.command, s.args));
      e.set("timeout", J::num(120000));
      if (!s.env.empty()) {
        std::vector<J::Entry> env;
        for (const auto& [k, v] : s.env) env.emplace_back(k, J::str(v));
        e.set("environment", J::object(std::move(env)));
      }
    }
    mcp.emplace_back(name, std::move(e));
  }
  J config = J::object({{"mcp", J::object(std::move(mcp))}});

  std::optional<std::string> tasks_endpoint;
  if (claude::shows_tasks(ctx, preamble)) {
    const fs::path file = fs::path(engine_driver::mcp_cache_dir()) / (agent.id + "-tasks.md");
    config.set("instructions", J::array({J::str(engine_driver::py_path(file))}));
    l.files.emplace_back(file, ctx.tasks_clause);
    if (const char* home = std::getenv("HOME"); home && *home) {
      l.files.emplace_back(fs::path(home) / ".config" / "opencode" / "plugins" / "wendrix-tasks.js",
                           std::string(TASKS_PLUGIN));
      tasks_endpoint = claude::tasks_endpoint(mcp_url);
    }
  }
  if (agent.permission_mode == "ask") config.set("permission", J::object({{"*", J::str("ask")}}));

  if (agent.model == TOKEN_PLAN_MODEL) {
    config.set("provider",
               J::object({{"bailian-token-plan",
                           J::object({{"npm", J::str("@ai-sdk/anthropic")},
                                      {"name", J::str("Alibaba Cloud Model Studio - Token Plan")},
                                      {"options", J::object({{"baseURL", J::str(keys::alibaba_base_url())},
                                                             {"apiKey", J::str("{env:DASHSCOPE_API_KEY}")}})},
                                      {"models", J::object({{"qwen3.8-max-preview",
                                                             J::object({{"name", J::str("Qwen3.8 Max Preview")}})}})}})}}));
  } else if (const auto slash = agent.model.find('/');
             !agent.effort.empty() && slash != std::string::npos && ctx.opencode_variant_options) {
    if (auto options = ctx.opencode_variant_options(agent.model, agent.effort))
      config.set("provider",
                 J::object({{agent.model.substr(0, slash),
                             J::object({{"models", J::object({{agent.model.substr(slash + 1),
                                                               J::object({{"options",
                                                                           engine_driver::value_to_j(*options)}})}})}})}}));
  }

  if (YOLO_ENABLED.load(std::memory_order_acquire) && !native_terminal) {
    config.set("plugin", J::array({J::str(std::string(YOLO_PLUGIN))}));
    std::error_code ec;
    const fs::path state = cwd / ".yolo.json";
    // The user's own state is never overwritten.
    if (!fs::exists(fs::symlink_status(state, ec))) l.files.emplace_back(state, "{\n  \"enabled\": true\n}\n");
  }

  l.argv = std::move(prefix);
  l.argv.insert(l.argv.end(), {engine_driver::py_path(cwd), "--model", agent.model});
  if (agent.permission_mode == "plan") l.argv.insert(l.argv.end(), {"--agent", "plan"});
  if (agent.permission_mode == "auto") l.argv.push_back("--auto");
  l.env.emplace_back("WENDRIX_MCP_TOKEN", token);
  l.env.emplace_back("OPENCODE_CONFIG_CONTENT", engine_driver::dumps_compact(config));
  if (tasks_endpoint) l.env.emplace_back("WENDRIX_TASKS_ENDPOINT", *tasks_endpoint);
  return l;
}

void load_prefs() {
  const auto path = storage::pref_path();
  if (!path) return;
  auto v = storage::load_ui_pref(*path, "wendrix.opencode.yolo");
  if (v && v->is_boolean()) YOLO_ENABLED.store(v->get<bool>(), std::memory_order_release);
}

bool launch_uses_yolo(const engine_driver::LaunchSpec& launch) {
  for (const auto& [name, value] : launch.env) {
    if (name != "OPENCODE_CONFIG_CONTENT") continue;
    Json c = Json::parse(value, nullptr, false);
    if (c.is_discarded() || !c.is_object()) return false;
    auto p = c.find("plugin");
    if (p == c.end() || !p->is_array()) return false;
    for (const auto& x : *p)
      if (x.is_string() && x.get<std::string>() == YOLO_PLUGIN) return true;
    return false;
  }
  return false;
}

}  // namespace backend::engines::opencode
