#include "backend/engines/muse.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "backend/engines/claude.hpp"
#include "backend/engines/trust.hpp"
#include "backend/keys.hpp"
#include "model/agent.hpp"
#include "plugins.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::engines::muse {

namespace fs = std::filesystem;
using engine_driver::J;
using Json = nlohmann::ordered_json;

namespace {

std::string trimmed(const std::string& s) { return std::string(util::utf8::trim(s)); }

// A variable of the program's own environment, trimmed; none when unset or
// blank.
std::optional<std::string> env_trimmed(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !util::utf8::valid(v)) return std::nullopt;
  std::string t(util::utf8::trim(v));
  if (t.empty()) return std::nullopt;
  return t;
}

J remote_entry(const std::string& url, const std::optional<std::string>& credential, bool headers_first) {
  J e = J::object({{"transport", J::str("streamable_http")}, {"url", J::str(url)}});
  std::optional<J> headers;
  if (credential) headers = J::object({{"Authorization", J::str("Bearer " + *credential)}});
  if (headers && headers_first) e.set("headers", *headers);
  e.set("mode", J::str("optional"));
  if (headers && !headers_first) e.set("headers", *headers);
  return e;
}

std::string effort_of(const std::string& requested) {
  const std::string e = trimmed(requested);
  for (const char* known : {"low", "medium", "high", "xhigh", "ultra", "minimal"})
    if (e == known) return e;
  return "high";
}

}  // namespace

J stdio_entry(const std::string& command, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env) {
  std::vector<J> items;
  for (const auto& a : args) items.push_back(J::str(a));
  J e = J::object({{"transport", J::str("stdio")},
                   {"command", J::str(command)},
                   {"args", J::array(std::move(items))},
                   {"mode", J::str("optional")}});
  if (!env.empty()) {
    std::vector<J::Entry> vars;
    for (const auto& [k, v] : env) vars.emplace_back(k, J::str(v));
    e.set("env", J::object(std::move(vars)));
  }
  return e;
}

std::optional<fs::path> user_config_root() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return fs::path(x) / "muse";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config" / "muse";
  return std::nullopt;
}

bool signed_in() {
  auto root = user_config_root();
  if (!root) return false;
  auto text = util::fs::read_file(*root / "auth.json");
  if (!text) return false;
  Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto p = doc.find("providers");
  if (p == doc.end() || !p->is_object()) return false;
  auto m = p->find("meta");
  return m != p->end() && m->is_object();
}

engine_driver::LaunchSpec build_with_prefix_in(std::vector<std::string> prefix, const model::Agent& agent,
                                               const std::string& token, const std::string& mcp_url, bool api_key,
                                               const std::optional<std::string>& user_settings, bool pre_trust) {
  engine_driver::LaunchSpec l;
  l.argv = std::move(prefix);
  if (const std::string m = trimmed(agent.model); !m.empty()) l.argv.insert(l.argv.end(), {"--model", m});
  l.argv.insert(l.argv.end(), {"--reasoning-effort", effort_of(agent.effort)});
  if (pre_trust) l.argv.push_back("--trust-workspace");
  const std::string pm = trimmed(agent.permission_mode);
  if (pm == "yolo") l.argv.push_back("--yolo");
  else if (pm == "auto") l.argv.insert(l.argv.end(), {"--approval-mode", "never"});
  else if (pm == "untrusted") l.argv.insert(l.argv.end(), {"--approval-mode", "untrusted"});
  else l.argv.insert(l.argv.end(), {"--approval-mode", "on-request"});
  if (!api_key) return l;

  std::vector<J::Entry> servers;
  servers.emplace_back("wendrix", remote_entry(claude::team_address(mcp_url), token, true));
  if (auto b = engine_driver::browser_mcp_for_mode(agent.browser_mode, agent.id))
    servers.emplace_back("wendrix_browser", stdio_entry(b->command, b->args, {}));
  for (const auto& [name, s] : plugins::mcp_servers()) {
    if (s.command) {
      servers.emplace_back(name, stdio_entry(*s.command, s.args, s.env));
    } else if (s.url) {
      std::optional<std::string> credential;
      if (s.bearer_env) credential = env_trimmed(*s.bearer_env);
      servers.emplace_back(name, remote_entry(*s.url, credential, false));
    }
  }

  J settings = J::object();
  if (user_settings) {
    Json doc = Json::parse(*user_settings, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) settings = engine_driver::value_to_j(doc);
  }
  if (!settings.find("schema_version")) settings.set("schema_version", J::num(1));
  J mcp = J::object();
  if (const J* existing = settings.find("mcp_servers"); existing && existing->kind == J::Kind::Obj) mcp = *existing;
  for (auto& [name, entry] : servers) mcp.set(name, std::move(entry));
  settings.set("mcp_servers", std::move(mcp));

  const fs::path folder = fs::path(engine_driver::mcp_cache_dir()) / "muse-config" / agent.id;
  l.env.emplace_back("XDG_CONFIG_HOME", engine_driver::py_path(folder));
  l.files.emplace_back(folder / "muse" / "settings.json", engine_driver::dumps_indented(settings) + "\n");
  return l;
}

engine_driver::LaunchSpec build_with_prefix(std::vector<std::string> prefix, const model::Agent& agent,
                                            const model::Workspace& workspace, const fs::path& cwd,
                                            const std::string& token, const std::string& preamble,
                                            const std::string& mcp_url) {
  std::optional<std::string> user_settings;
  if (auto root = user_config_root())
    if (auto text = util::fs::read_file(*root / "settings.json")) user_settings = std::move(*text);
  const bool api_key = env_trimmed("META_API_KEY").has_value() || keys::resolve_in(backend::repo_root(), "muse").has_value();
  return build_with_prefix_in(std::move(prefix), agent, token, mcp_url, api_key, user_settings,
                              trust::pre_trust_enabled());
}

}  // namespace backend::engines::muse
