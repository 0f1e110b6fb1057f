// The real engine CLIs from npm, installed at test time into the sandbox:
// the program search finds them where npm puts them and reads their real
// version, and Claude Code runs once in print mode with the files our driver
// writes. Skipped, naming what is missing, without npm or the registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "backend/engines/claude.hpp"
#include "backend/engines/codex.hpp"
#include "backend/engines/opencode.hpp"
#include "backend/session.hpp"
#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "support/env.hpp"
#include "support/http_recorder.hpp"
#include "support/run.hpp"

namespace {

namespace ed = backend::engine_driver;

struct Pinned {
  ed::BuiltinEngineId engine;
  const char* package;
  const char* version;
};
const Pinned kClaude{ed::BuiltinEngineId::ClaudeCode, "@anthropic-ai/claude-code", "2.1.349"};
const Pinned kCodex{ed::BuiltinEngineId::Codex, "@openai/codex", "0.177.3"};
const Pinned kOpenCode{ed::BuiltinEngineId::OpenCode, "opencode-ai", "1.19.5"};

std::string spec(const Pinned& p) { return std::string(p.package) + "@" + p.version; }

// npm, or the reason the packages cannot be installed here.
std::pair<std::optional<std::string>, std::string> npm_for(const std::vector<Pinned>& packages) {
  std::string names;
  for (const auto& p : packages) names += (names.empty() ? "" : ", ") + spec(p);
  const auto npm = ed::unix::which_unix("npm");
  if (!npm || !ed::unix::which_unix("node"))
    return {std::nullopt, "node or npm is not installed (Debian package nodejs), so " + names + " cannot be installed"};
  const auto view =
      test_support::run_program({*npm, "view", spec(packages.front()), "version"}, {}, {}, std::chrono::seconds(60));
  if (view.status != 0) return {std::nullopt, "the npm registry is not reachable, so " + names + " cannot be installed: " + view.err};
  return {npm, ""};
}

const std::vector<std::string> kQuiet = {"--no-audit", "--no-fund", "--loglevel=error"};

TEST(EngineRealCli, NpmPackagesAreFoundAndReportTheirVersions) {
  const auto [npm, missing] = npm_for({kClaude, kCodex, kOpenCode});
  if (!npm) GTEST_SKIP() << missing;

  // Claude Code and Codex in the npm prefix the system search looks at first;
  // OpenCode in the CLI install prefix, where its native binary is looked for.
  const std::string home = ed::unix::home_dir();
  const std::string global = ed::unix::join(home, ".npm-global");
  const std::string cli = ed::cli_install_prefix().string();
  auto install = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), *npm);
    argv.insert(argv.end(), kQuiet.begin(), kQuiet.end());
    return test_support::run_program(argv, {}, {}, std::chrono::seconds(400));
  };
  auto global_run = std::async(std::launch::async, install,
                               std::vector<std::string>{"install", "-g", "--prefix", global, spec(kClaude), spec(kCodex)});
  auto local_run = std::async(std::launch::async, install, std::vector<std::string>{"install", "--prefix", cli, spec(kOpenCode)});
  const auto g = global_run.get(), l = local_run.get();
  ASSERT_EQ(g.status, 0) << g.err;
  ASSERT_EQ(l.status, 0) << l.err;

  EXPECT_EQ(ed::resolved_binary(kClaude.engine), ed::unix::join_all(global, {"bin", "claude"}));
  EXPECT_EQ(ed::resolved_binary(kCodex.engine), ed::unix::join_all(global, {"bin", "codex"}));
  const std::string native = ed::unix::join_all(cli, {"node_modules", "opencode-ai", "bin", "opencode"});
  const std::string opencode = ed::resolved_binary(kOpenCode.engine);
  EXPECT_TRUE(opencode == native || opencode == native + ".exe") << opencode;

  for (const auto& p : {kClaude, kCodex, kOpenCode}) {
    const auto version = ed::probe_version_within(p.engine, std::chrono::seconds(30));
    ASSERT_TRUE(version.has_value()) << p.package;
    EXPECT_NE(version->find(p.version), std::string::npos) << p.package << ": " << *version;
  }
}

// A minimal streamed Messages answer: one text block saying "pong".
std::string messages_stream() {
  using Json = nlohmann::json;
  const std::pair<const char*, Json> events[] = {
      {"message_start",
       {{"type", "message_start"},
        {"message",
         {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", "claude-test"},
          {"content", Json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
          {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}}}},
      {"content_block_start",
       {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}},
      {"content_block_delta",
       {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "pong"}}}}},
      {"content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}},
      {"message_delta",
       {{"type", "message_delta"},
        {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
        {"usage", {{"output_tokens", 1}}}}},
      {"message_stop", {{"type", "message_stop"}}},
  };
  std::string out;
  for (const auto& [name, data] : events) out += std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
  return out;
}

// Claude Code in print mode, started with the argv, environment and files of
// our launch record: the one check that the real CLI accepts our settings
// file (its SessionStart hook runs `wendrix --publish-cli-session`) and our
// MCP configuration (the team server is called with the Bearer header).
TEST(EngineRealCli, ClaudeCodePrintModeAcceptsOurHookAndMcpFiles) {
  const auto [npm, missing] = npm_for({kClaude});
  if (!npm) GTEST_SKIP() << missing;
  const auto prefix = test_support::sandbox() / "npm";
  auto installed = test_support::run_program(
      [&] {
        std::vector<std::string> argv = {*npm, "install", "-g", "--prefix", prefix.string(), spec(kClaude)};
        argv.insert(argv.end(), kQuiet.begin(), kQuiet.end());
        return argv;
      }(),
      {}, {}, std::chrono::seconds(240));
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string claude_bin = (prefix / "bin" / "claude").string();

  test_support::HttpPeerProcess api(200, "text/event-stream", messages_stream());
  test_support::HttpPeerProcess team(503, "application/json", R"({"detail":"the team server is not available"})");
  ASSERT_NE(api.port(), 0);
  ASSERT_NE(team.port(), 0);

  namespace claude = backend::engines::claude;
  const auto saved = claude::launch_context();
  claude::LaunchContext ctx;
  ctx.own_executable = [] { return std::optional<std::filesystem::path>(test_support::wendrix_exe()); };
  claude::set_launch_context(ctx);
  const auto ws = test_support::sandbox() / "ws";
  std::filesystem::create_directories(ws);
  model::Agent agent;
  agent.id = "a1";
  agent.engine = "claude-code";
  agent.permission_mode = "manual";
  const std::string token = "agent-token-0123";
  auto l = claude::build_with_prefix({claude_bin}, agent, ws, token, "Answer briefly.", team.url("/team/mcp"), nullptr,
                                     std::nullopt);
  claude::set_launch_context(saved);
  for (const auto& [path, text] : l.files) test_support::write_file(path, text);

  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string nonce(32, 'b');
  const auto capture = test_support::sandbox() / "capture.jsonl";
  // The pane starts the program in the agent's folder.
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", ws.string()};
  argv.insert(argv.end(), l.argv.begin(), l.argv.end());
  for (const char* a : {"-p", "ping", "--session-id"}) argv.push_back(a);
  argv.push_back(uuid);
  std::vector<std::string> env;
  for (const auto& [k, v] : l.env) env.push_back(k + "=" + v);
  for (const std::string& e :
       {"ANTHROPIC_BASE_URL=" + api.url(""), std::string("ANTHROPIC_API_KEY=sk-test-key"),
        std::string("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"), std::string("DISABLE_AUTOUPDATER=1"),
        std::string("WENDRIX_SESSION_AGENT_ID=a1"), std::string("WENDRIX_SESSION_ENGINE=claude-code"),
        "WENDRIX_SESSION_NONCE=" + nonce, "WENDRIX_SESSION_CWD=" + ws.string(),
        "WENDRIX_SESSION_CAPTURE=" + capture.string()})
    env.push_back(e);
  const auto run = test_support::run_program(argv, env, "", std::chrono::seconds(120));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("pong"), std::string::npos) << run.out;

  EXPECT_EQ(test_support::read_file(capture),
            nlohmann::ordered_json({{"agent_id", "a1"}, {"engine", "claude-code"}, {"cwd", ws.string()},
                                    {"nonce", nonce}, {"session_id", uuid}})
                    .dump() +
                "\n");
  // The transcript is filed where the session readers look for it.
  const auto conversations = backend::session::list_claude_conversations(backend::session::claude_projects_dir(), ws.string());
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].id, uuid);
  bool messages = false;
  for (const auto& r : api.requests()) messages = messages || r.path.rfind("/v1/messages", 0) == 0;
  EXPECT_TRUE(messages);
  bool mcp_with_token = false;
  for (const auto& r : team.requests())
    mcp_with_token = mcp_with_token || (r.path == "/team/mcp" && r.header("Authorization") == "Bearer " + token);
  EXPECT_TRUE(mcp_with_token);
}

// The pinned package installed into its own folder of the sandbox: the
// path of its program, or why it could not be installed (then the test
// skips with that text).
tl::expected<std::string, std::string> install_into_sandbox(const Pinned& p, const std::string& program) {
  const auto npm = ed::unix::which_unix("npm");
  if (!npm || !ed::unix::which_unix("node"))
    return tl::unexpected("node or npm is not installed (Debian package nodejs): " + spec(p) + " cannot be installed");
  const std::string prefix = (test_support::sandbox() / (program + "-cli")).string();
  const auto install = test_support::run_program(
      {*npm, "install", "--prefix", prefix, "--no-audit", "--no-fund", "--loglevel=error", spec(p)}, {}, {},
      std::chrono::seconds(400));
  if (install.status != 0)
    return tl::unexpected(spec(p) + " could not be installed (npm registry unreachable?): " + install.err);
  return ed::unix::join_all(prefix, {"node_modules", ".bin", program});
}

// The CLI ended well with the peer's answer, and its first call to the team
// endpoint was MCP "initialize" with the token as a Bearer header.
void expect_answer_and_team_call(const test_support::RunResult& run, const test_support::HttpRecorder& team,
                                 const std::string& token) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("pong-7f3"), std::string::npos) << run.out << run.err;
  const auto calls = team.requests();
  ASSERT_FALSE(calls.empty()) << run.err;
  EXPECT_EQ(calls.front().path, "/team/mcp");
  EXPECT_EQ(calls.front().header("Authorization"), "Bearer " + token);
  EXPECT_NE(calls.front().body.find("\"initialize\""), std::string::npos) << calls.front().body;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Codex from its pinned npm package, started non-interactively with the
// argv and environment its driver builds: it accepts the generated
// configuration, gets a minimal streamed answer from a loopback model peer
// and calls the team MCP endpoint with the Bearer header taken from
// WENDRIX_MCP_TOKEN (the token itself is on no command line). The rollout
// it writes is found by the owner marker of the launch's preamble.
TEST(EngineRealCli, CodexTakesTheGeneratedLaunch) {
  const auto installed = install_into_sandbox(kCodex, "codex");
  if (!installed) GTEST_SKIP() << installed.error();
  const std::string codex = *installed;

  test_support::HttpRecorder team(500);
  test_support::HttpRecorder model_api(
      200, "text/event-stream",
      "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"r1\"}}\n\n"
      "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"item\":{\"type\":\"message\","
      "\"role\":\"assistant\",\"id\":\"m1\",\"content\":[{\"type\":\"output_text\",\"text\":\"pong-7f3\"}]}}\n\n"
      "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"r1\"}}\n\n");

  model::Agent agent;
  agent.id = "cx";
  agent.model = "m1";
  agent.permission_mode = "yolo";
  const model::Workspace ws;
  const std::string token = "real-cli-token-5d2e";
  const std::string nonce = "5e1f0c2a9b8d47e6a3c2b1d0e9f8a7b6";
  const std::string preamble = "brief\n\n<wendrix-session-owner nonce=\"" + nonce + "\" />";
  auto launch = backend::engines::codex::build_with_prefix({codex}, agent, ws, test_support::sandbox(), token, preamble,
                                                           team.url("/team/mcp"), nullptr, std::nullopt);
  ASSERT_TRUE(launch) << launch.error();
  for (const auto& a : launch->argv) ASSERT_EQ(a.find(token), std::string::npos) << a;

  // The model provider is the one setting a test adds: the loopback peer.
  std::vector<std::string> argv = launch->argv;
  for (const std::string& s : {std::string("model_provider=\"fake\""), std::string("model_providers.fake.name=\"fake\""),
                               "model_providers.fake.base_url=\"" + model_api.url("/v1") + "\"",
                               std::string("model_providers.fake.wire_api=\"responses\"")})
    argv.insert(argv.end(), {"-c", s});
  argv.insert(argv.end(), {"exec", "--skip-git-repo-check", "say pong"});
  const auto codex_home = test_support::sandbox() / "codex-home";
  std::filesystem::create_directories(codex_home);
  std::vector<std::string> env = {"CODEX_HOME=" + codex_home.string(), "OPENAI_API_KEY=sk-test-not-a-key"};
  for (const auto& [k, v] : launch->env) env.push_back(k + "=" + v);

  const std::uint64_t issued = now_ms();
  const auto run = test_support::run_program(argv, env, {}, std::chrono::seconds(120));
  expect_answer_and_team_call(run, team, token);
  EXPECT_FALSE(model_api.requests().empty());

  test_support::ScopedEnv home("CODEX_HOME", codex_home.string());
  const auto id = backend::session::resolve_codex_marker(nonce, test_support::sandbox().string(), issued);
  ASSERT_TRUE(id.has_value()) << "no rollout under " << codex_home << " carries the owner marker";
  EXPECT_TRUE(backend::session::valid_session_id(ed::BuiltinEngineId::Codex, *id)) << *id;
  EXPECT_FALSE(backend::session::resolve_codex_marker(std::string(32, 'c'), test_support::sandbox().string(), issued));
}

// OpenCode from its pinned npm package, run non-interactively ("run") with
// its driver's model and environment and the session runtime folder: the
// inline configuration is accepted, the team MCP endpoint gets the Bearer
// header expanded from "{env:WENDRIX_MCP_TOKEN}", a loopback model peer
// streams the answer, and the runtime folder's plug-in records the session.
TEST(EngineRealCli, OpenCodeTakesTheGeneratedConfiguration) {
  const auto installed = install_into_sandbox(kOpenCode, "opencode");
  if (!installed) GTEST_SKIP() << installed.error();
  const std::string opencode = *installed;

  test_support::HttpRecorder team(500);
  auto chunk = [](const std::string& delta, const char* finish) {
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,"
           "\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
  };
  test_support::HttpRecorder model_api(200, "text/event-stream",
                                       chunk(R"({"role":"assistant","content":"pong-7f3"})", "null") +
                                           chunk("{}", "\"stop\"") + "data: [DONE]\n\n");

  model::Agent agent;
  agent.id = "oc";
  agent.model = "fake/m";
  agent.permission_mode = "yolo";
  const std::string token = "real-cli-token-8a41";
  auto launch = backend::engines::opencode::build_for_pane({opencode}, agent, test_support::sandbox(), token, "brief",
                                                           team.url("/team/mcp"), true);
  for (const auto& a : launch.argv) ASSERT_EQ(a.find(token), std::string::npos) << a;
  ASSERT_GE(launch.argv.size(), 4u);
  ASSERT_EQ(launch.argv[2], "--model");
  const auto cache = test_support::sandbox() / "cache";
  const auto prepared = backend::session::prepare_launch(ed::BuiltinEngineId::OpenCode, "oc", test_support::sandbox(),
                                                         cache, test_support::sandbox() / "projects", {}, false);
  ASSERT_TRUE(prepared.augment(launch));
  for (const auto& [path, text] : launch.files) test_support::write_file(path, text);

  std::vector<std::string> env;
  for (const auto& [k, v] : launch.env) {
    if (k != "OPENCODE_CONFIG_CONTENT") {
      env.push_back(k + "=" + v);
      continue;
    }
    ASSERT_EQ(v.find(token), std::string::npos);
    // The model provider is the one setting a test adds: the loopback peer.
    auto config = nlohmann::ordered_json::parse(v);
    config["provider"]["fake"] = {{"npm", "@ai-sdk/openai-compatible"},
                                  {"name", "fake"},
                                  {"options", {{"baseURL", model_api.url("/v1")}, {"apiKey", "not-a-key"}}},
                                  {"models", {{"m", {{"name", "m"}}}}}};
    env.push_back(k + "=" + config.dump());
  }
  // "run" takes the driver's model; the folder argument belongs to the
  // interactive mode only.
  const auto run = test_support::run_program(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", test_support::sandbox().string(), opencode, "run", "--model",
       launch.argv[3], "say pong"},
      env, {}, std::chrono::seconds(180));
  expect_answer_and_team_call(run, team, token);

  const auto id = backend::session::resolve_capture(ed::BuiltinEngineId::OpenCode, "oc", test_support::sandbox(), cache,
                                                    prepared.binding);
  ASSERT_TRUE(id.has_value()) << "the capture log holds no session: "
                              << test_support::read_file(backend::session::capture_path(cache, "oc", prepared.binding.nonce));
  EXPECT_TRUE(id->starts_with("ses_")) << *id;
}

}  // namespace
