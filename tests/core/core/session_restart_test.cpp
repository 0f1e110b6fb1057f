// Restart and resume through the real routes: the launch spec is started the
// way a pane starts it, with the engine_cli fake acting as the engine (its
// hooks run the real executable; it writes the engine's own session store),
// and the next launch spec must resume that conversation.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "backend/engine_driver/unix.hpp"
#include "backend/session.hpp"
#include "core/launch.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/run.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::write_file;

const std::string U1 = "0f8fad5b-d9cb-469f-a165-70867728950e";

class SessionRestart : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ws_ = test_support::sandbox() / "ws";
    bin_ = test_support::sandbox() / "bin";
    fs::create_directories(ws_);
    fs::create_directories(bin_);
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
    // Hook commands name the program's own executable.
    const fs::path own = test_support::sandbox() / "app" / "wendrix";
    fs::create_directories(own.parent_path());
    fs::create_symlink(test_support::wendrix_exe(), own);
    core::launch::set_executable_path_for_staging(own);
  }
  void TearDown() override {
    core::launch::set_executable_path_for_staging(std::nullopt);
    CoreFixture::TearDown();
  }

  void start_with(const std::string& id, const std::string& engine) {
    Json agent = {{"id", id}, {"name", id}, {"workspace_id", "w1"}, {"engine", engine}, {"model", ""},
                  {"permission_mode", "manual"}};
    Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws_.string()}}}}},
                  {"agents", {{id, agent}}},
                  {"goals", Json::object()},
                  {"schedules", Json::object()},
                  {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
  }

  Json spec(const std::string& id) {
    auto r = client_->get("/api/agents/" + id + "/launch-spec", {token_});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? Json::parse(r.body) : Json::object();
  }

  // Starts a launch as the pane does (files written, in the agent's folder,
  // with its environment), the fake engine playing `script`.
  void run_pane(const Json& j, const std::string& script) {
    for (auto it = j["files"].begin(); it != j["files"].end(); ++it) write_file(it.key(), it.value());
    const fs::path script_file = test_support::sandbox() / "script";
    write_file(script_file, script);
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", j["cwd"]};
    for (const auto& a : j["argv"]) argv.push_back(a);
    std::vector<std::string> env = {"ENGINE_CLI_SCRIPT=" + script_file.string()};
    for (auto it = j["env"].begin(); it != j["env"].end(); ++it) env.push_back(it.key() + "=" + it.value().get<std::string>());
    const auto run = test_support::run_program(argv, env, {}, std::chrono::seconds(60));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
  }

  fs::path event_file(const Json& event) {
    const fs::path f = test_support::sandbox() / "event.json";
    write_file(f, event.dump());
    return f;
  }

  // The argument after `word` in the launch's argv, or "" without one.
  static std::string after(const Json& j, const std::string& word) {
    const auto& a = j["argv"];
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == word) return a[i + 1];
    return "";
  }

  fs::path ws_, bin_;
  std::optional<ScopedEnv> path_;
};

TEST_F(SessionRestart, ClaudeCodeResumesItsTranscriptAndReFilesAMovedOne) {
  const fs::path config = test_support::sandbox() / "claude-config";
  ScopedEnv claude_config("CLAUDE_CONFIG_DIR", config.string());
  test_support::install_fake_as("engine_cli", bin_, "claude");
  ASSERT_NO_FATAL_FAILURE(start_with("cc", "claude-code"));

  Json first = spec("cc");
  const std::string id = after(first, "--session-id");
  EXPECT_EQ(id.size(), 36u) << first["argv"].dump();
  EXPECT_EQ(first["session_restore"], "fresh");
  ASSERT_NO_FATAL_FAILURE(run_pane(first, "claude-transcript " + id + " Fix the build\n"));
  ASSERT_EQ(client_->post("/api/agents/cc/pane-ready", Json({{"session_generation", first["session_generation"]}}).dump())
                .status,
            200);

  Json second = spec("cc");
  EXPECT_EQ(after(second, "--resume"), id) << second["argv"].dump();
  EXPECT_EQ(after(second, "--session-id"), "");
  EXPECT_EQ(second["session_restore"], "resumed");
  const auto listed = backend::session::list_claude_conversations(config / "projects", ws_.string());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].preview, "Fix the build");

  // The conversation filed under another project folder, with its sidecar:
  // copied back beside the folder's own project and resumed.
  const fs::path project = config / "projects" / backend::session::claude_project_slug(ws_.string());
  const fs::path elsewhere = config / "projects" / "-old-place";
  fs::create_directories(elsewhere);
  fs::rename(project / (id + ".jsonl"), elsewhere / (id + ".jsonl"));
  write_file(elsewhere / id / "subagents" / "agent-1.jsonl", "{}\n");
  Json third = spec("cc");
  EXPECT_EQ(after(third, "--resume"), id) << third["argv"].dump();
  EXPECT_EQ(third["session_restore"], "resumed");
  EXPECT_TRUE(fs::is_regular_file(project / (id + ".jsonl")));
  EXPECT_EQ(test_support::read_file(project / id / "subagents" / "agent-1.jsonl"), "{}\n");
}

TEST_F(SessionRestart, KimiCodeResumesWhatItsHookRecordedForTheLatestLaunch) {
  ScopedEnv kimi_home("KIMI_CODE_HOME", (test_support::sandbox() / "kimi").string());
  test_support::install_fake_as("engine_cli", bin_, "kimi");
  ASSERT_NO_FATAL_FAILURE(start_with("km", "kimi-code"));
  auto start_event = [&](const std::string& id) {
    return event_file({{"hook_event_name", "SessionStart"}, {"session_id", id}, {"cwd", ws_.string()}});
  };

  Json older = spec("km");
  spec("km");  // a newer launch
  // A session reported by the older launch's pane is not this launch's.
  ASSERT_NO_FATAL_FAILURE(run_pane(older, "kimi-hooks SessionStart " + start_event("session_old").string() + "\n"));
  Json fresh = spec("km");
  EXPECT_EQ(fresh["session_restore"], "fresh");
  EXPECT_EQ(after(fresh, "--session"), "");

  ASSERT_NO_FATAL_FAILURE(run_pane(fresh, "kimi-hooks SessionStart " + start_event("session_abc").string() + "\n"));
  Json resumed = spec("km");
  EXPECT_EQ(after(resumed, "--session"), "session_abc") << resumed["argv"].dump();
  EXPECT_EQ(resumed["session_restore"], "resumed");
}

TEST_F(SessionRestart, GrokResumesTheSessionItsHookFileReported) {
  test_support::install_fake_as("engine_cli", bin_, "grok");
  ASSERT_NO_FATAL_FAILURE(start_with("gk", "grok"));
  Json first = spec("gk");
  const std::string id = after(first, "--session-id");
  ASSERT_EQ(id.size(), 36u) << first["argv"].dump();
  const fs::path event = event_file({{"hookEventName", "session_start"}, {"sessionId", id}, {"cwd", ws_.string()}});
  ASSERT_NO_FATAL_FAILURE(run_pane(first, "grok-hooks SessionStart " + event.string() + "\n"));
  Json second = spec("gk");
  EXPECT_EQ(after(second, "--resume"), id) << second["argv"].dump();
  EXPECT_EQ(second["session_restore"], "resumed");
}

TEST_F(SessionRestart, OpenCodeResumesTheSessionItsPluginRecorded) {
  const auto node = backend::engine_driver::unix::which_unix("node");
  ASSERT_TRUE(node) << "node is not installed (scripts/setup installs the Debian package nodejs)";
  ASSERT_NO_FATAL_FAILURE(start_with("oc", "opencode"));
  Json first = spec("oc");
  const std::string dir = first["env"]["OPENCODE_CONFIG_DIR"];
  const std::string nonce = first["session_generation"];
  EXPECT_TRUE(dir.ends_with("/.mcp_cache/sessions/runtime/opencode/oc/" + nonce)) << dir;
  for (const char* f : {"/plugins/wendrix-session.js", "/tui.json", "/tui-plugins/wendrix-session.js"})
    EXPECT_TRUE(first["files"].contains(dir + f)) << f;
  EXPECT_FALSE(first["files"].contains(dir + "/commands/yolo.md"));

  for (auto it = first["files"].begin(); it != first["files"].end(); ++it) write_file(it.key(), it.value());
  const fs::path driver = fs::path(dir) / "driver.mjs";
  const Json event = {{"type", "session.created"},
                      {"properties", {{"info", {{"id", "ses_abc123"}, {"directory", ws_.string()}}}}}};
  write_file(driver, "import { WendrixSessionCapture } from './plugins/wendrix-session.js';\n"
                     "await (await WendrixSessionCapture()).event({ event: " + event.dump() + " });\n");
  const auto run = test_support::run_program({*node, driver.string()});
  ASSERT_EQ(run.status, 0) << run.err;

  Json second = spec("oc");
  EXPECT_EQ(after(second, "--session"), "ses_abc123") << second["argv"].dump();
  EXPECT_EQ(second["session_restore"], "resumed");
}

// Engines whose session is found in their own store after the launch; the
// binding also carries the engine's version.
TEST_F(SessionRestart, StoreEnginesResumeWhatTheyWroteAfterTheLaunch) {
  ScopedEnv codex_home("CODEX_HOME", (test_support::sandbox() / "codex").string());
  ScopedEnv agy_home("WENDRIX_AGY_HOME", (test_support::sandbox() / "agy").string());
  ScopedEnv version("ENGINE_CLI_VERSION", "fake-cli 3.1.4");
  struct Case {
    const char* engine;
    const char* program;
    const char* step;
    const char* resume_word;
  } cases[] = {
      {"codex", "codex", "codex-rollout", "resume"},
      {"muse", "muse", "muse-session", "resume"},
      {"antigravity", "agy", "agy-conversation", "--conversation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    test_support::install_fake_as("engine_cli", bin_, c.program);
    ASSERT_NO_FATAL_FAILURE(start_with("a1", c.engine));
    Json first = spec("a1");
    EXPECT_EQ(first["session_restore"], "fresh");
    EXPECT_EQ(after(first, c.resume_word), "");
    EXPECT_EQ(agent("a1")["_session_engine_version"], "fake-cli 3.1.4");
    // Written a moment later than the launch, as a real start would be.
    ASSERT_NO_FATAL_FAILURE(run_pane(first, "sleep 30\n" + std::string(c.step) + " " + U1 + "\n"));
    Json second = spec("a1");
    EXPECT_EQ(after(second, c.resume_word), U1) << second["argv"].dump();
    EXPECT_EQ(second["session_restore"], "resumed");
    stop_core();
  }
}

}  // namespace
