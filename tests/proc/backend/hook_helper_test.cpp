// The hook-helper mode run as a real process: what it appends to the capture
// log, what it posts, and that it stays silent and exits 0 whatever happens.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "backend/session.hpp"
#include "support/env.hpp"
#include "support/http_recorder.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
namespace session = backend::session;

struct HelperRun {
  int status = -1;
  std::string out, err;
  std::chrono::milliseconds took{0};
};

std::string slurp_fd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Runs the program with exactly `env` as its environment and `input` on
// standard input.
HelperRun helper(const std::vector<std::string>& flags, const std::map<std::string, std::string>& env,
           const std::string& input) {
  const fs::path in = test_support::sandbox() / "stdin";
  test_support::write_file(in, input);
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  std::string exe = test_support::wendrix_exe().string();
  std::vector<std::string> args{exe};
  args.insert(args.end(), flags.begin(), flags.end());
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  envs.push_back("HOME=" + test_support::home_dir().string());
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(in.c_str(), O_RDONLY);
    ::dup2(fd, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(exe.c_str(), av.data(), ev.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  HelperRun r;
  r.out = slurp_fd(out[0]);
  r.err = slurp_fd(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const std::string UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string NONCE = "0123456789abcdefABCDEF0123456789";

class HookHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::sandbox() / "proj";
    fs::create_directories(dir_);
    log_ = test_support::sandbox() / "cache/sessions/captures/a1/" / (NONCE + ".jsonl");
  }
  std::map<std::string, std::string> capture_env(const std::string& engine) const {
    return {{"WENDRIX_SESSION_AGENT_ID", "a1"},
            {"WENDRIX_SESSION_ENGINE", engine},
            {"WENDRIX_SESSION_NONCE", NONCE},
            {"WENDRIX_SESSION_CWD", dir_.string()},
            {"WENDRIX_SESSION_CAPTURE", log_.string()}};
  }
  HelperRun quiet(const std::vector<std::string>& flags, const std::map<std::string, std::string>& env,
            const std::string& input) {
    HelperRun r = helper(flags, env, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    return r;
  }
  fs::path dir_, log_;
};

TEST_F(HookHelper, ClaudeSessionStartIsCaptured) {
  const std::string event = Json({{"hook_event_name", "SessionStart"}, {"session_id", UUID},
                                  {"cwd", " " + dir_.string() + "/ "}})
                                .dump();
  quiet({"--publish-cli-session"}, capture_env("claude-code"), event);
  const std::string line = R"({"agent_id":"a1","engine":"claude-code","cwd":")" + dir_.string() +
                           R"(","nonce":")" + NONCE + R"(","session_id":")" + UUID + "\"}\n";
  EXPECT_EQ(test_support::read_file(log_), line);
  quiet({"--publish-cli-session"}, capture_env("claude-code"), event);
  EXPECT_EQ(test_support::read_file(log_), line + line) << "a second start appends";
}

TEST_F(HookHelper, NothingIsWrittenForAnEventThatDoesNotBelong) {
  const Json good = {{"hook_event_name", "SessionStart"}, {"session_id", UUID}, {"cwd", dir_.string()}};
  auto with = [&](const char* key, Json v) {
    Json e = good;
    e[key] = std::move(v);
    return e.dump();
  };
  auto env_with = [&](const char* key, const std::string& v) {
    auto e = capture_env("claude-code");
    e[key] = v;
    return e;
  };
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string input;
  } cases[] = {
      {"kimi engine", {"--publish-cli-session"}, capture_env("kimi-code"), good.dump()},
      {"kimi flag too", {"--capture-kimi-session", "--publish-cli-session"}, capture_env("kimi-code"), good.dump()},
      {"malformed", {"--publish-cli-session"}, capture_env("claude-code"), "{\"hook_event_name\":"},
      {"grok snake case", {"--publish-cli-session"}, capture_env("grok"), good.dump()},
      {"short nonce", {"--publish-cli-session"}, env_with("WENDRIX_SESSION_NONCE", NONCE.substr(1)), good.dump()},
      {"other folder", {"--publish-cli-session"}, capture_env("claude-code"), with("cwd", "/tmp")},
      {"not a uuid", {"--publish-cli-session"}, capture_env("claude-code"), with("session_id", "ses_1")},
      {"trailing blank", {"--publish-cli-session"}, capture_env("claude-code"), with("session_id", UUID + " ")},
      {"other event", {"--publish-cli-session"}, capture_env("claude-code"), with("hook_event_name", "Stop")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quiet(c.flags, c.env, c.input);
    EXPECT_FALSE(fs::exists(log_));
  }
}

TEST_F(HookHelper, GrokAndKimiSpellings) {
  const Json grok = {{"hookEventName", "session_start"}, {"sessionId", UUID}, {"cwd", dir_.string()}};
  quiet({"--publish-cli-session"}, capture_env("grok"), grok.dump());
  EXPECT_NE(test_support::read_file(log_).find("\"engine\":\"grok\""), std::string::npos);
  fs::remove(log_);
  const Json kimi = {{"hook_event_name", "SessionStart"}, {"session_id", "session_a-B_9"}, {"cwd", dir_.string()}};
  quiet({"--capture-kimi-session"}, capture_env("kimi-code"), kimi.dump());
  EXPECT_NE(test_support::read_file(log_).find("\"session_id\":\"session_a-B_9\""), std::string::npos);
}

TEST_F(HookHelper, PromptAndTurnReachTheRecorderWithTheBearer) {
  test_support::HttpRecorder rec;
  const Json ask = {{"hook_event_name", "PreToolUse"},
                    {"tool_name", "AskUserQuestion"},
                    {"tool_input", {{"questions", Json::array({{{"question", " Q1 "}}, {{"question", "Q2"}},
                                                               {{"question", "Q3"}}})}}}};
  quiet({"--publish-claude-prompt"},
        {{"WENDRIX_PROMPT_ENDPOINT", rec.url("/team/agent-prompt")},
         {"WENDRIX_TURN_ENDPOINT", rec.url("/team/agent-turn")},
         {"WENDRIX_AGENT_TOKEN", "t"}},
        ask.dump());
  auto reqs = rec.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/team/agent-prompt");
  EXPECT_EQ(reqs[0].body, R"j({"prompt":"Q1 (+2 more)","sticky":true})j");
  EXPECT_EQ(reqs[1].path, "/team/agent-turn");
  EXPECT_EQ(reqs[1].body, R"({"turn":"tool_started"})");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "Bearer t");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }

  const Json todo = {{"hook_event_name", "PostToolUse"},
                     {"tool_name", "TodoWrite"},
                     {"tool_input", {{"todos", Json::array({{{"status", "pending"}},
                                                            {{"content", "write it"}, {"status", "in_progress"}}})}}}};
  quiet({"--publish-claude-tasks"}, {{"WENDRIX_TASKS_ENDPOINT", rec.url("/team/agent-tasks")}, {"WENDRIX_AGENT_TOKEN", "t"}},
        todo.dump());
  reqs = rec.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].body, R"({"tasks":[{"id":"todo-2","title":"write it","status":"in_progress"}]})");
}

TEST_F(HookHelper, NoPostLeavesThisMachineAndAStoppedPeerCostsLittle) {
  const Json stop = {{"hook_event_name", "Stop"}};
  HelperRun r = quiet({"--publish-claude-prompt"},
                {{"WENDRIX_PROMPT_ENDPOINT", "http://192.0.2.1:9/team/agent-prompt"},
                 {"WENDRIX_TURN_ENDPOINT", "http://user@127.0.0.1:9/team/agent-turn"}},
                stop.dump());
  EXPECT_LT(r.took, std::chrono::seconds(2)) << "not even tried";
  std::uint16_t port;
  {
    test_support::HttpRecorder gone;
    port = gone.port();
  }
  r = quiet({"--publish-claude-prompt"},
            {{"WENDRIX_PROMPT_ENDPOINT", "http://127.0.0.1:" + std::to_string(port) + "/team/agent-prompt"}},
            stop.dump());
  EXPECT_LT(r.took, std::chrono::seconds(2));
}

TEST(HookEvents, OnlyExactFlagsMakeAHelperCall) {
  EXPECT_EQ(session::run_kimi_hook_helper_from_args({"wendrix", "--publish-cli-session=1", "--term"}), std::nullopt);
  EXPECT_EQ(session::run_kimi_hook_helper_from_args({"wendrix"}), std::nullopt);
}

TEST(CaptureHelpers, MarkerSearchAndAtomicWrites) {
  const Json v = {{"k-marker", 1}, {"a", Json::array({Json::array({"x", "has MARK inside"})})}};
  EXPECT_TRUE(session::value_contains_exact_marker(&v, "MARK"));
  EXPECT_FALSE(session::value_contains_exact_marker(&v, "k-marker")) << "keys are not searched";
  EXPECT_FALSE(session::value_contains_exact_marker(nullptr, "MARK"));
  const fs::path target = test_support::sandbox() / "new/dir/config.toml";
  ASSERT_TRUE(session::write_atomic(target, "x = 1\n"));
  EXPECT_EQ(test_support::read_file(target), "x = 1\n");
  for (const auto& e : fs::directory_iterator(target.parent_path())) EXPECT_EQ(e.path(), target);
}

TEST(HookEvents, LoopbackUrls) {
  for (const char* u : {"http://127.0.0.1:1/x", "http://LOCALHOST/x", "http://[::1]:8/team", "http://localhost"})
    EXPECT_TRUE(session::loopback_http_url(u)) << u;
  for (const char* u : {"https://127.0.0.1/x", "http://127.0.0.1.evil.test/x", "http://a@127.0.0.1/", "http://10.0.0.1/",
                        "http://[::1]x/", "ftp://localhost/"})
    EXPECT_FALSE(session::loopback_http_url(u)) << u;
}

TEST(HookEvents, ClaudePromptRules) {
  auto prompt = [](const Json& e) { return session::claude_hook_event_to_prompt(e); };
  auto note = [&](const char* m) { return prompt({{"hook_event_name", "Notification"}, {"message", m}}); };
  EXPECT_EQ(**note("Claude needs your PERMISSION to run"), Json({{"prompt", "Claude needs your PERMISSION to run"}}));
  EXPECT_FALSE(*note("Claude is waiting for your input"));
  EXPECT_FALSE(*note("has been idle; permission"));
  EXPECT_FALSE(*note("hello"));
  EXPECT_EQ(**prompt({{"hook_event_name", "Stop"}}), Json({{"prompt", ""}}));
  EXPECT_FALSE(*prompt({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}}));
  EXPECT_EQ(**prompt({{"hook_event_name", "PreToolUse"},
                      {"tool_name", "AskUserQuestion"},
                      {"tool_input", {{"questions", Json::array({{{"question", "  "}}})}}}}),
            Json({{"prompt", "Answer the question in the terminal"}, {"sticky", true}}));
  EXPECT_EQ(prompt({{"hook_event_name", "Other"}}).error(), "unexpected Claude prompt-hook event");
  EXPECT_EQ(*session::claude_hook_event_to_turn({{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "X"}}),
            Json({{"turn", "tool_finished"}}));
  EXPECT_FALSE(session::claude_hook_event_to_turn({{"hook_event_name", "Notification"}}));
}

TEST(HookEvents, TaskSnapshots) {
  EXPECT_EQ(session::claude_hook_event_to_tasks({{"hook_event_name", "PostToolUse"}, {"tool_name", "TodoWrite"}}).error(),
            "TodoWrite call had no todos array");
  auto kimi = session::kimi_todo_event_to_tasks({{"hook_event_name", "PostToolUse"}, {"tool_name", "TodoList"}});
  ASSERT_TRUE(kimi);
  EXPECT_FALSE(*kimi) << "no todos: nothing to post";
  EXPECT_EQ(session::claude_task_files_to_tasks({{"session_id", "../x"}}).error(), "suspicious session id in Task hook");

  test_support::ScopedEnv cfg("CLAUDE_CONFIG_DIR", (test_support::sandbox() / "claude").string());
  const fs::path dir = test_support::sandbox() / "claude/tasks/s1";
  fs::create_directories(dir);
  const Json event = {{"hook_event_name", "PostToolUse"}, {"tool_name", "TaskUpdate"}, {"session_id", "s1"}};
  EXPECT_EQ(*session::claude_hook_event_to_tasks(event), Json({{"tasks", Json::array()}}));
  int n = 0;
  for (const Json& f : {Json{{"id", "10"}, {"subject", "ten"}}, Json{{"id", "2"}, {"subject", "two"}},
                        Json{{"id", "b"}, {"subject", "bee"}}, Json{{"id", "a"}, {"subject", "ay"}},
                        Json{{"id", "3"}, {"subject", "gone"}, {"status", "deleted"}},
                        Json{{"id", ""}, {"subject", "empty"}, {"status", "completed"}}})
    test_support::write_file(dir / (std::to_string(n++) + ".json"), f.dump());
  test_support::write_file(dir / "bad.json", "{");
  test_support::write_file(dir / "note.txt", "{}");
  Json tasks = (*session::claude_hook_event_to_tasks(event))["tasks"];
  std::vector<std::string> titles;
  for (const auto& t : tasks) titles.push_back(t["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"empty", "ay", "bee", "two", "ten"}));
  EXPECT_EQ(tasks[0], Json({{"id", nullptr}, {"title", "empty"}, {"status", "completed"}}));
  EXPECT_EQ(tasks[1], Json({{"id", "task-a"}, {"title", "ay"}, {"status", "pending"}}));
}

}  // namespace
