#include "backend/engine_driver.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/engines/antigravity.hpp"
#include "backend/engines/claude.hpp"
#include "backend/engines/codex.hpp"
#include "backend/engines/grok.hpp"
#include "backend/engines/kimi.hpp"
#include "backend/engines/muse.hpp"
#include "backend/engines/opencode.hpp"
#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "util/fs.hpp"
#include "util/guarded.hpp"

namespace backend::engine_driver {

namespace {

constexpr std::string_view IDS[] = {"claude-code", "opencode", "codex", "kimi-code", "grok", "antigravity", "muse"};

std::filesystem::path codex_home() {
  if (const char* h = std::getenv("CODEX_HOME"); h && *h) return h;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".codex";
}

struct DriverTable {
  std::mutex mu;
  LaunchDriver drivers[7];
};

DriverTable& driver_table() {
  static DriverTable t;
  return t;
}

util::Guarded<std::function<bool(std::string_view)>>& native_terminal_lookup() {
  static auto* g = new util::Guarded<std::function<bool(std::string_view)>>();
  return *g;
}

bool native_terminal(BuiltinEngineId engine) {
  const auto lookup = native_terminal_lookup().get();
  return !lookup || lookup(engine.id());
}

}  // namespace

void set_native_terminal_lookup(std::function<bool(std::string_view engine)> lookup) {
  native_terminal_lookup().set(std::move(lookup));
}

void register_launch_driver(BuiltinEngineId engine, LaunchDriver driver) {
  auto& t = driver_table();
  std::lock_guard lock(t.mu);
  t.drivers[static_cast<int>(engine.value())] = std::move(driver);
}

tl::expected<LaunchSpec, std::string> build_launch_with_workspace_value(
    BuiltinEngineId engine, const model::Agent& agent, const model::Workspace& workspace,
    const std::filesystem::path& cwd, const std::string& token, const std::string& preamble,
    const std::string& mcp_address, const nlohmann::ordered_json& workspace_value,
    const std::optional<std::string>& unreal_credential) {
  LaunchDriver driver;
  {
    auto& t = driver_table();
    std::lock_guard lock(t.mu);
    driver = t.drivers[static_cast<int>(engine.value())];
  }
  if (driver) {
    LaunchRequest req{engine, agent, workspace, cwd, token, preamble, mcp_address, workspace_value, unreal_credential};
    return driver(req);
  }
  auto prefix = launch_prefix(engine);
  switch (engine.value()) {
    case BuiltinEngineId::ClaudeCode:
      return engines::claude::build_with_prefix(std::move(prefix), agent, cwd, token, preamble, mcp_address,
                                                workspace_value.is_null() ? nullptr : &workspace_value,
                                                unreal_credential);
    case BuiltinEngineId::Codex:
      return engines::codex::build_with_prefix(std::move(prefix), agent, workspace, cwd, token, preamble, mcp_address,
                                               workspace_value.is_null() ? nullptr : &workspace_value,
                                               unreal_credential);
    case BuiltinEngineId::OpenCode:
      return engines::opencode::build_for_pane(std::move(prefix), agent, cwd, token, preamble, mcp_address,
                                               native_terminal(engine));
    case BuiltinEngineId::KimiCode:
      return engines::kimi::build_with_prefix(std::move(prefix), agent, workspace, cwd, token, preamble, mcp_address,
                                              native_terminal(engine));
    case BuiltinEngineId::Grok:
      return engines::grok::build_with_prefix(std::move(prefix), agent, workspace, cwd, token, preamble, mcp_address);
    case BuiltinEngineId::Antigravity:
      return engines::antigravity::build_with_prefix(std::move(prefix), agent, workspace, cwd, token, preamble);
    case BuiltinEngineId::Muse:
      return engines::muse::build_with_prefix(std::move(prefix), agent, workspace, cwd, token, preamble, mcp_address);
  }
  return tl::unexpected("no launch driver for " + std::string(engine.id()) + " in this build");
}

std::string_view model_kind(std::string_view model) {
  for (std::string_view alias :
       {"best", "opus", "haiku", "fable", "sonnet", "default", "opusplan", "opus[1m]", "sonnet[1m]"})
    if (model == alias) return "cloud";
  if (model.starts_with("claude-") || model.starts_with("anthropic.claude-")) return "cloud";
  return "local";
}

namespace {

constexpr std::string_view PREAMBLE_MARKER = "wendrix-preamble-channel-probe-7f3c9a";

}  // namespace

bool probe_preamble_channel(BuiltinEngineId engine) {
  const model::Agent agent{};
  const model::Workspace workspace{};
  const nlohmann::ordered_json no_workspace_value;
  // An absolute folder that cannot be created, so no builder reads or merges
  // configuration of a real folder.
  const std::filesystem::path cwd = "/proc/wendrix-probe-nonexistent";
  auto launch = build_launch_with_workspace_value(engine, agent, workspace, cwd, "wendrix-probe-token",
                                                  std::string(PREAMBLE_MARKER), "http://127.0.0.1:1/team/mcp",
                                                  no_workspace_value, std::nullopt);
  if (!launch) return false;
  auto holds = [](std::string_view s) { return s.find(PREAMBLE_MARKER) != std::string_view::npos; };
  for (const auto& a : launch->argv)
    if (holds(a)) return true;
  for (const auto& [k, v] : launch->env)
    if (holds(v)) return true;
  for (const auto& [p, c] : launch->files)
    if (holds(c)) return true;
  return false;
}

bool receives_launch_preamble(BuiltinEngineId engine) {
  static const std::array<bool, 7> table = [] {
    std::array<bool, 7> t{};
    for (int i = 0; i < 7; ++i) t[i] = probe_preamble_channel(BuiltinEngineId(static_cast<BuiltinEngineId::Value>(i)));
    return t;
  }();
  return table[static_cast<int>(engine.value())];
}

std::optional<BuiltinEngineId> BuiltinEngineId::from_id(std::string_view id) {
  for (int i = 0; i < 7; ++i)
    if (IDS[i] == id) return BuiltinEngineId(static_cast<Value>(i));
  return std::nullopt;
}

std::string_view BuiltinEngineId::id() const { return IDS[static_cast<int>(v_)]; }

std::filesystem::path codex_model_cache_path() { return codex_home() / "models_cache.json"; }

CodexModelCache read_codex_model_cache() {
  auto text = util::fs::read_file(codex_model_cache_path());
  if (!text) return std::nullopt;
  auto root = nlohmann::json::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  auto models = root.find("models");
  if (models == root.end() || !models->is_array()) return std::nullopt;
  std::vector<CodexModelEntry> out;
  for (const auto& m : *models) {
    if (!m.is_object()) continue;
    auto slug = m.find("slug");
    if (slug == m.end() || !slug->is_string()) continue;
    CodexModelEntry e;
    e.slug = slug->get<std::string>();
    if (auto sl = m.find("supported_reasoning_levels"); sl != m.end() && sl->is_array()) {
      for (const auto& l : *sl) {
        if (l.is_string()) {
          e.levels.push_back(l.get<std::string>());
        } else if (l.is_object()) {
          auto effort = l.find("effort");
          if (effort != l.end()) {
            if (effort->is_string()) e.levels.push_back(effort->get<std::string>());
          } else if (auto rl = l.find("reasoning_level"); rl != l.end() && rl->is_string()) {
            e.levels.push_back(rl->get<std::string>());
          }
        }
      }
    }
    if (auto d = m.find("default_reasoning_level"); d != m.end() && d->is_string()) e.default_level = d->get<std::string>();
    if (auto n = m.find("display_name"); n != m.end() && n->is_string()) e.display_name = n->get<std::string>();
    if (auto v = m.find("visibility"); v != m.end() && v->is_string() && v->get_ref<const std::string&>() == "hide")
      e.hidden = true;
    out.push_back(std::move(e));
  }
  return out;
}

std::string codex_effort_in(const CodexModelCache& cache, const std::string& model, const std::string& requested) {
  auto fallback = [&] { return requested.empty() ? std::string("medium") : requested; };
  if (!cache) return fallback();
  const CodexModelEntry* entry = nullptr;
  for (const auto& e : *cache)
    if (e.slug == model) {
      entry = &e;
      break;
    }
  if (!entry) return fallback();
  const auto& levels = entry->levels;
  auto has = [&](const std::string& v) { return std::find(levels.begin(), levels.end(), v) != levels.end(); };
  if (has(requested)) return requested;
  if (entry->default_level && (levels.empty() || has(*entry->default_level))) return *entry->default_level;
  if (has("medium")) return "medium";
  if (!levels.empty()) return levels.front();
  return fallback();
}

std::string codex_effort(const std::string& model, const std::string& requested) {
  return codex_effort_in(read_codex_model_cache(), model, requested);
}

}  // namespace backend::engine_driver
