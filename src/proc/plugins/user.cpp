#include "plugins/user.hpp"

#include "backend/engine_driver.hpp"

namespace plugins::user {

std::string grok_toml_section(const std::string& name, const UserMcp& server) {
  using backend::engine_driver::py_json_string;
  std::string out = "[mcp_servers." + name + "]\n";
  if (server.url) out += "url = " + py_json_string(*server.url) + "\n";
  if (server.bearer_env)
    out += "headers = { Authorization = " + py_json_string("Bearer ${" + *server.bearer_env + "}") + " }\n";
  if (server.command) out += "command = " + py_json_string(*server.command) + "\n";
  if (!server.args.empty()) {
    std::string items;
    for (const auto& a : server.args) items += (items.empty() ? "" : ", ") + py_json_string(a);
    out += "args = [" + items + "]\n";
  }
  if (!server.env.empty()) {
    std::string vars;
    for (const auto& [k, v] : server.env) vars += (vars.empty() ? "" : ", ") + py_json_string(k) + " = " + py_json_string(v);
    out += "env = { " + vars + " }\n";
  }
  out += "enabled = true\nstartup_timeout_sec = 120\n";
  return out;
}

}  // namespace plugins::user
