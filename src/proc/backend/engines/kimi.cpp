#include "backend/engines/kimi.hpp"

#include <algorithm>

#include "backend/engines/claude.hpp"
#include "model/agent.hpp"
#include "plugins.hpp"
#include "util/utf8.hpp"

namespace backend::engines::kimi {

namespace fs = std::filesystem;
using engine_driver::J;

namespace {

bool listed(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

std::string kimi_model_name(const std::string& model) {
  if (model.empty() || model == "kimi-k2.7-code" || model == "kimi-for-coding") return "kimi-code/kimi-for-coding";
  if (model == "kimi-k3") return "kimi-code/k3";
  if (model == "kimi-k2.7-code-highspeed") return "kimi-code/kimi-for-coding-highspeed";
  return model;
}

std::optional<std::string> resolve_effort(const std::vector<std::string>& levels,
                                          const std::optional<std::string>& default_effort,
                                          const std::string& requested) {
  const std::string want(util::utf8::trim(util::utf8::lossy(requested)));
  if (want.empty()) return default_effort;
  if (listed(levels, want)) return want;
  std::vector<std::string> fallbacks;
  if (want == "xhigh" || want == "ultra" || want == "ultracode") fallbacks = {"max", "high"};
  else if (want == "medium") fallbacks = {"high"};
  else fallbacks = {"high", "max", "low"};
  for (const auto& f : fallbacks)
    if (listed(levels, f)) return f;
  return default_effort;
}

tl::expected<engine_driver::LaunchSpec, std::string> build_with_prefix(
    std::vector<std::string> prefix, const model::Agent& agent, const model::Workspace& workspace,
    const fs::path& cwd, const std::string& token, const std::string& preamble, const std::string& mcp_url,
    bool native_terminal) {
  const auto ctx = claude::launch_context();
  engine_driver::LaunchSpec l;
  l.argv = std::move(prefix);
  const std::string& pm = agent.permission_mode;
  if (pm == "plan") l.argv.push_back("--plan");
  else if (pm == "yolo") l.argv.push_back("--yolo");
  else if (pm == "auto") l.argv.push_back(native_terminal ? "--yolo" : "--auto");

  l.env = {{"WENDRIX_MCP_TOKEN", token}, {"PI_HARDWARE_CURSOR", "1"}, {"ConEmuANSI", "ON"}};
  const bool tasks = claude::shows_tasks(ctx, preamble);
  if (tasks) {
    l.env.emplace_back("WENDRIX_KIMI_TASK_MCP_INSTRUCTIONS", ctx.tasks_clause);
    l.env.emplace_back("WENDRIX_TASKS_ENDPOINT", claude::tasks_endpoint(mcp_url));
  }

  const std::string model = kimi_model_name(agent.model);
  if (model == "kimi-code/k3" || model == "kimi-code/kimi-for-coding-highspeed" ||
      model == "kimi-code/kimi-for-coding" || engine_driver::kimi_model_is_configured(model)) {
    l.argv.insert(l.argv.end(), {"--model", model});
  } else {
    l.env.emplace_back("KIMI_MODEL_NAME", model);
    l.env.emplace_back("KIMI_MODEL_PROVIDER_TYPE", "openai");
    l.env.emplace_back("KIMI_MODEL_BASE_URL", engine_driver::lms_base() + "/v1");
    l.env.emplace_back("KIMI_MODEL_API_KEY", std::string(LOCAL_MODEL_API_KEY));
  }

  std::vector<std::string> levels = {"low", "medium", "high", "max"};
  std::optional<std::string> default_effort = "high";
  if (ctx.kimi_effort_profile)
    if (auto p = ctx.kimi_effort_profile(model); p && !p->first.empty()) {
      levels = p->first;
      default_effort = p->second.empty() ? std::nullopt : std::optional<std::string>(p->second);
    }
  if (auto effort = resolve_effort(levels, default_effort, agent.effort))
    l.env.emplace_back("KIMI_MODEL_THINKING_EFFORT", *effort);

  // The project's own MCP configuration, with the program's servers set.
  const fs::path config = cwd / ".kimi-code" / "mcp.json";
  auto obj = engine_driver::read_existing_obj(config);
  if (!obj) return tl::unexpected(obj.error());
  auto set = [&](std::string name, J value) { return engine_driver::set_nested(*obj, "mcpServers", std::move(name), std::move(value)); };
  const std::string address = claude::team_address(mcp_url);
  if (auto r = set("wendrix", J::object({{"url", J::str(address)}, {"bearerTokenEnvVar", J::str("WENDRIX_MCP_TOKEN")}})); !r)
    return tl::unexpected(r.error());
  engine_driver::remove_nested(*obj, "mcpServers", "wendrix_browser");
  if (auto b = engine_driver::browser_mcp_for_mode(agent.browser_mode, agent.id)) {
    std::vector<J> args;
    for (const auto& a : b->args) args.push_back(J::str(a));
    if (auto r = set("wendrix_browser", J::object({{"command", J::str(b->command)}, {"args", J::array(std::move(args))}})); !r)
      return tl::unexpected(r.error());
  }
  for (const auto& [name, s] : plugins::mcp_servers()) {
    J e = J::object();
    if (s.url) e.set("url", J::str(*s.url));
    if (s.bearer_env) e.set("bearerTokenEnvVar", J::str(*s.bearer_env));
    if (s.command) {
      e.set("command", J::str(*s.command));
      if (!s.args.empty()) {
        std::vector<J> args;
        for (const auto& a : s.args) args.push_back(J::str(a));
        e.set("args", J::array(std::move(args)));
      }
    }
    if (!s.env.empty()) {
      std::vector<J::Entry> vars;
      for (const auto& [k, v] : s.env) vars.emplace_back(k, J::str(v));
      e.set("env", J::object(std::move(vars)));
    }
    if (auto r = set(name, std::move(e)); !r) return tl::unexpected(r.error());
  }
  l.files.emplace_back(config, engine_driver::dumps_indented(J::object(std::move(*obj))));

  if (tasks) {
    const fs::path agent_file = fs::path(engine_driver::mcp_cache_dir()) / (agent.id + "-kimi-tasks-agent.md");
    l.files.emplace_back(agent_file,
                         "---\nname: wendrix-tasks\ndescription: Preserve Wendrix's enabled task display while using "
                         "the normal Kimi agent.\n---\n\n${base_prompt}\n\n" +
                             ctx.tasks_clause + "\n");
    l.argv.insert(l.argv.end(), {"--agent-file", engine_driver::py_path(agent_file)});
  }
  return l;
}

}  // namespace backend::engines::kimi
