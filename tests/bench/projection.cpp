// The public state projection runs under the store's write lock about once a
// second per window, so its cost with a large team is what every other state
// user waits for. Run: build/tests/bench_projection
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "core/state/projection.hpp"
#include "core/state/store.hpp"

namespace {

using core::store::Json;

core::store::RawState team_state(int workspaces, int agents) {
  core::store::RawState s;
  for (int w = 0; w < workspaces; ++w) {
    std::string id = "w" + std::to_string(w);
    s.workspaces[id] = {{"id", id}, {"name", "Workspace " + id}, {"path", "/tmp/" + id}, {"engine", "claude-code"},
                        {"category", "General"}, {"conduct_defaults", Json::object()}};
  }
  for (int g = 0; g < workspaces * 3; ++g) {
    std::string id = "g" + std::to_string(g);
    s.goals[id] = {{"id", id}, {"workspace_id", "w" + std::to_string(g % workspaces)}, {"created_at", g},
                   {"agent_defaults", {{"model", "sonnet"}}}, {"tasks", Json::array()}};
  }
  for (int a = 0; a < agents; ++a) {
    std::string id = "a" + std::to_string(a);
    Json inbox = Json::array();
    for (int i = 0; i < 20; ++i) inbox.push_back({{"id", "i"}, {"from", "x"}, {"text", std::string(200, 'm')}, {"ts", 1.0}, {"kind", "chat"}});
    s.agents[id] = {{"id", id}, {"workspace_id", "w" + std::to_string(a % workspaces)}, {"name", "Agent " + id},
                    {"status", a % 2 ? "running" : "idle"}, {"engine", ""}, {"model", "sonnet"}, {"is_lead", a < workspaces},
                    {"mcp_token", std::string(32, 'f')}, {"_inbox", inbox}, {"_pending_prompts", Json::array()},
                    {"_session_id", "s"}, {"_session_cwd", "/tmp"}};
  }
  return s;
}

void BM_PublicState(benchmark::State& st) {
  const int agents = static_cast<int>(st.range(0));
  auto dir = std::filesystem::temp_directory_path() / ("wendrix-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto store = core::store::Store::load_from(dir / "state.json");
  auto fixture = team_state(20, agents);
  store.with_write([&](core::store::RawState& s) { s = fixture; });
  for (int a = 1; a < agents; a += 2) {
    auto ch = std::make_shared<agent_pty::TerminalChannel>();
    agent_pty::PANE_REGISTRY.insert("a" + std::to_string(a),
                                    agent_pty::AgentInjectHandle(agent_pty::TerminalEndpoint{ch}, std::chrono::steady_clock::now()));
  }
  core::projection::RegistryActivity activity;
  for (auto _ : st) benchmark::DoNotOptimize(core::projection::public_state(store, activity));
  st.SetItemsProcessed(st.iterations() * agents);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PublicState)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_SaveSerialise(benchmark::State& st) {
  auto fixture = team_state(20, 200);
  for (auto _ : st) benchmark::DoNotOptimize(fixture.to_compact());
}
BENCHMARK(BM_SaveSerialise)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
