// The real `wx` program run as a child process with an agent's environment
// against a core started in this process.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core.hpp"
#include "core/team/ask.hpp"
#include "core/team/feed.hpp"
#include "core/usage.hpp"
#include "core/team/wx_protocol.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Result {
  int code = -1;
  std::string out, err;
};

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Runs the program with exactly these variables added to (or removed from)
// the inherited environment; 'input' becomes its standard input.
Result run(const fs::path& exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& set,
           const std::vector<std::string>& unset, const std::string& input = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    const std::string name = kv.substr(0, kv.find('='));
    if (set.count(name) || std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
    env.push_back(kv);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  Result r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class WxShim : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    core::usage::GLOBAL_CACHE().clear();
    core::ask::set_second_length(1s);
    exe_ = test_support::wendrix_exe().parent_path() / "wx";
    ASSERT_TRUE(fs::is_regular_file(exe_)) << exe_;
    ws_ = test_support::sandbox() / "board_ws";
    fs::create_directories(ws_);
    Json state = {{"workspaces",
                   {{"wswx0001",
                     {{"id", "wswx0001"}, {"name", "ShimTeam"}, {"path", ws_.string()}, {"mode", "team"},
                      {"engine", "claude-code"}, {"category", "General"}}}}},
                  {"agents",
                   {{"alice001", {{"id", "alice001"}, {"workspace_id", "wswx0001"}, {"name", "Alice"}, {"model", "opus"},
                                  {"role", "builder"}}},
                    {"bob00001", {{"id", "bob00001"}, {"workspace_id", "wswx0001"}, {"name", "Bob"}, {"model", "sonnet"}}}}},
                  {"goals", Json::object()},
                  {"schedules", Json::object()},
                  {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
    agent_token_ = *core_->store().token_for("alice001");
  }

  void TearDown() override {
    core::ask::set_second_length(1s);
    stop_core();
  }

  Result wx(const std::vector<std::string>& args, std::optional<std::string> token, const std::string& input = "") {
    std::map<std::string, std::string> set{{"WENDRIX_CORE_URL", core_->base_url()}, {"WENDRIX_AGENT_ID", "alice001"}};
    std::vector<std::string> unset;
    if (token)
      set["WENDRIX_AGENT_TOKEN"] = *token;
    else
      unset.push_back("WENDRIX_AGENT_TOKEN");
    return run(exe_, args, set, unset, input);
  }

  // Runs an ask while this thread answers it through the question service.
  Result ask(const std::vector<std::string>& args, const std::function<void(const std::string&)>& respond) {
    auto child = std::async(std::launch::async, [&] { return wx(args, agent_token_); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto views = core::ask::views_for_workspace("wswx0001", core::feed::unix_seconds_now());
      if (!views.empty() && views.back().waiting) {
        respond(views.back().id);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return child.get();
  }

  fs::path exe_, ws_;
  std::string agent_token_;
};

TEST_F(WxShim, CommandsReachTheShimRoutes) {
  auto who = wx({"whoami"}, agent_token_);
  EXPECT_EQ(who.code, 0) << who.err;
  EXPECT_NE(who.out.find("Alice (alice001)"), std::string::npos) << who.out;
  EXPECT_NE(who.out.find("ShimTeam"), std::string::npos);

  auto note = wx({"board", "note", "the shim wrote this"}, agent_token_);
  EXPECT_EQ(note.code, 0) << note.err;
  EXPECT_NE(note.out.find("noted on the board"), std::string::npos);
  auto board = wx({"board", "read"}, agent_token_);
  EXPECT_EQ(board.code, 0);
  EXPECT_NE(board.out.find("[Alice @"), std::string::npos);
  EXPECT_NE(board.out.find("the shim wrote this"), std::string::npos);

  auto tasks = wx({"tasks", "--json"}, agent_token_);
  EXPECT_EQ(tasks.code, 0);
  EXPECT_EQ(trimmed(tasks.out), "[]");

  auto msg = wx({"message", "Bob", "hello from the shim"}, agent_token_);
  EXPECT_EQ(msg.code, 0) << msg.err;
  EXPECT_NE(msg.out.find("Bob"), std::string::npos);
  auto nobody = wx({"message", "Zed", "hi"}, agent_token_);
  EXPECT_EQ(nobody.code, 1);
  EXPECT_NE(nobody.err.find("no teammate named 'Zed'"), std::string::npos);

  auto usage = wx({"usage", "--json"}, agent_token_);
  EXPECT_EQ(usage.code, 0);
  auto body = core::wx_protocol::read_record<core::wx_protocol::UsageBody>(usage.out);
  ASSERT_TRUE(body) << usage.out;
  EXPECT_EQ(body->engine, "claude-code");
  EXPECT_FALSE(body->known);
  EXPECT_TRUE(body->windows.empty());

  auto help = wx({"help"}, agent_token_);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("wx agent-context [--json]"), std::string::npos);
  auto ctx = wx({"agent-context", "--json"}, agent_token_);
  EXPECT_EQ(ctx.code, 0);
  auto j = Json::parse(ctx.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << ctx.out;
  EXPECT_EQ(j["command_count"], 10);
  EXPECT_EQ(wx({"frobnicate"}, agent_token_).code, 2);
}

TEST_F(WxShim, TokenProblemsHaveTheirOwnExitCodes) {
  auto none = wx({"whoami"}, std::nullopt);
  EXPECT_EQ(none.code, 3);
  EXPECT_TRUE(none.out.empty());
  auto wrong = wx({"whoami"}, std::string("0000111122223333"));
  EXPECT_EQ(wrong.code, 4);
  EXPECT_NE(wrong.err.find("unknown caller"), std::string::npos);
  EXPECT_EQ(wrong.err.find("0000111122223333"), std::string::npos);
  auto no_core = run(exe_, {"whoami"}, {{"WENDRIX_AGENT_TOKEN", agent_token_}}, {"WENDRIX_CORE_URL"});
  EXPECT_EQ(no_core.code, 3);
  // Nothing listens on port 1: unreachable, not a success.
  auto down = run(exe_, {"whoami"}, {{"WENDRIX_AGENT_TOKEN", agent_token_}, {"WENDRIX_CORE_URL", "http://127.0.0.1:1"}}, {});
  EXPECT_EQ(down.code, 5);
}

TEST_F(WxShim, StatusLineIsSilentAndForwardsThePayload) {
  auto empty = wx({"statusline"}, agent_token_);
  EXPECT_EQ(empty.code, 0);
  EXPECT_TRUE(empty.out.empty());
  auto no_token = wx({"statusline"}, std::nullopt, R"({"rate_limits":{}})");
  EXPECT_EQ(no_token.code, 0);
  EXPECT_TRUE(no_token.out.empty());

  const std::string payload =
      R"({"model":{"id":"opus"},"rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":4102444800},)"
      R"("seven_day":{"used_percentage":91,"resets_at":4102444800}}})";
  auto fed = wx({"statusline"}, agent_token_, payload);
  EXPECT_EQ(fed.code, 0);
  EXPECT_NE(fed.out.find("5h \x1b[32m\u226542.5% used\x1b[0m"), std::string::npos) << fed.out;
  EXPECT_NE(fed.out.find("weekly \x1b[31m\u226591.0% used\x1b[0m"), std::string::npos) << fed.out;
  auto entry = core::usage::GLOBAL_CACHE().entry("claude-code");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->from_statusline);

  auto plain = wx({"usage"}, agent_token_);
  EXPECT_EQ(plain.code, 0);
  EXPECT_NE(plain.out.find("5h \u226542.5% used \u00b7 resets in "), std::string::npos) << plain.out;
}

TEST_F(WxShim, AskExitCodes) {
  auto answered = ask({"ask", "Ship the shim?", "--timeout-secs", "30"},
                      [](const std::string& id) { core::ask::resolve(id, core::ask::Answer{"yes, ship it", false}); });
  EXPECT_EQ(answered.code, 0) << answered.err;
  EXPECT_EQ(trimmed(answered.out), "yes, ship it");
  EXPECT_NE(answered.err.find("wx: answer"), std::string::npos);

  auto dismissed = ask({"ask", "Dismiss me?", "--timeout-secs", "30"},
                       [](const std::string& id) { core::ask::resolve(id, core::ask::Declined{}); });
  EXPECT_EQ(dismissed.code, 10);
  EXPECT_EQ(trimmed(dismissed.out), "");
  EXPECT_NE(dismissed.err.find("declined"), std::string::npos);

  // The question's seconds last 10 ms here: a 35 s limit ends in 350 ms.
  core::ask::set_second_length(10ms);
  auto ignored = ask({"ask", "Nobody will answer this one.", "--timeout-secs", "35"}, [](const std::string&) {});
  EXPECT_EQ(ignored.code, 11);
  EXPECT_EQ(trimmed(ignored.out), "");
  EXPECT_NE(ignored.err.find("timeout"), std::string::npos);

  EXPECT_EQ(wx({"ask"}, agent_token_).code, 2);
  EXPECT_EQ(wx({"ask", "Q?", "--timeout-secs", "soon"}, agent_token_).code, 2);
}

}  // namespace
