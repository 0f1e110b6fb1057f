// The browser-automation MCP server of an agent and small setting lookups
// the engine builders share.
#include <fmt/format.h>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"
#include "webpane.hpp"
#include "webpane/storage_state.hpp"

namespace backend::engine_driver {

namespace {

using unix::env_var;
using unix::join_all;

bool browser_mode(std::string_view mode) { return mode == "shared" || mode == "visible" || mode == "headless"; }

std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (!v || !util::utf8::valid(*v)) return std::nullopt;
  auto t = util::utf8::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string home_or(const char* var, std::string_view folder) {
  if (auto v = env_var(var); v && !v->empty()) return *v;
  return unix::join(unix::home_dir(), folder);
}

}  // namespace

std::optional<BrowserMcp> browser_mcp_for_mode(std::string_view mode, std::string_view agent_id) {
  const auto endpoint = webpane::agent_cdp_endpoint();
  std::optional<std::string> storage;
  if (endpoint && browser_mode(mode)) {
    if (auto p = webpane::storage_state::capture_for_agent(std::string(agent_id), *endpoint);
        p && util::utf8::valid(p->native()))
      storage = p->string();
  }
  const auto channel = webpane::playwright_browser_channel();
  if (!browser_mode(mode)) return std::nullopt;

  const auto node = unix::which_unix("node");
  std::optional<std::string> npx;
  if (node) {
    const std::string dir = std::filesystem::path(*node).parent_path().string();
    std::vector<std::string> candidates{join_all(dir, {"node_modules", "npm", "bin", "npx-cli.js"}),
                                        join_all(std::filesystem::path(dir).parent_path().string(),
                                                 {"lib", "node_modules", "npm", "bin", "npx-cli.js"})};
    if (auto appdata = env_var("APPDATA"))
      candidates.push_back(join_all(*appdata, {"npm", "node_modules", "npm", "bin", "npx-cli.js"}));
    for (const auto& c : candidates)
      if (unix::existing_file(c)) {
        npx = c;
        break;
      }
  }

  std::vector<std::string> args{"-y", fmt::format("{}@{}", PLAYWRIGHT_MCP_PACKAGE, PLAYWRIGHT_MCP_VERSION)};
  if (auto ep = non_blank(endpoint)) {
    args.insert(args.end(), {"--cdp-endpoint", *ep});
    if (mode == "shared") args.push_back("--isolated");
    if (auto st = non_blank(storage)) args.insert(args.end(), {"--storage-state", *st});
  } else {
    if (auto ch = non_blank(channel)) args.insert(args.end(), {"--browser", *ch});
    args.push_back("--isolated");
    if (mode == "shared" || mode == "headless") args.push_back("--headless");
  }
  if (node && npx) {
    args.insert(args.begin(), *npx);
    return BrowserMcp{*node, std::move(args)};
  }
  return BrowserMcp{"npx", std::move(args)};
}

std::string lms_base() {
  if (auto v = env_var("LMS_BASE")) return *v;
  return "http://127.0.0.1:1234";
}

bool kimi_model_is_configured(std::string_view model) {
  const std::string home = home_or("KIMI_CODE_HOME", ".kimi-code");
  auto text = util::fs::read_file(unix::join(home, "config.toml"));
  if (!text || !util::utf8::valid(*text)) return false;
  const std::string quoted = fmt::format("[models.\"{}\"]", model);
  const std::string bare = fmt::format("[models.{}]", model);
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto t = util::utf8::trim(line);
    if (t == quoted || t == bare) return true;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

}  // namespace backend::engine_driver
