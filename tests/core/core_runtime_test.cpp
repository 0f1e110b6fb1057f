// Start-up and shutdown of the core: run marker, control token, temporary
// root of smoke runs, start-up hook, clean and unclean exits of a real
// process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "core.hpp"
#include "support/env.hpp"
#include "support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

fs::path marker() { return test_support::program_root() / "state.json.running"; }

// The core harness as a child process with pipes on its standard streams.
class Harness {
 public:
  explicit Harness(std::vector<std::string> args = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string exe = test_support::fake_exe("core_harness").string();
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // Read the four report lines.
    std::string buf;
    char c;
    int lines = 0;
    while (lines < 4 && ::read(stdout_, &c, 1) == 1) {
      if (c == '\n') {
        auto eq = buf.find('=');
        if (eq != std::string::npos) info_[buf.substr(0, eq)] = buf.substr(eq + 1);
        buf.clear();
        ++lines;
      } else {
        buf += c;
      }
    }
  }
  ~Harness() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    ::close(stdin_);
    ::close(stdout_);
  }
  const std::string& operator[](const std::string& k) { return info_[k]; }
  std::uint16_t port() { return static_cast<std::uint16_t>(std::stoi(info_["port"])); }
  // Sends a command line and waits for the process to end; its exit status.
  int send_and_wait(const std::string& line) {
    std::string l = line + "\n";
    EXPECT_EQ(::write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    return finish();
  }

 private:
  int finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::map<std::string, std::string> info_;
};

TEST(CoreRuntime, SmokeArgumentForms) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"--smoke", true},       {"--native-smoke", true}, {"--x-smoke", true},   {"-native-smoke", false},
      {"--smoke-x", false},    {"smoke", false},         {"--smok", false},     {"---smoke", true},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(core::is_smoke_arg(arg), want) << arg;
}

TEST(CoreRuntime, NormalStartClaimsMarkerAndCleanShutdownSaves) {
  auto h = core::spawn_core_full();
  ASSERT_TRUE(h) << h.error();
  EXPECT_FALSE(h->previous_run_unclean());
  EXPECT_FALSE(h->temporary_data_root());
  ASSERT_TRUE(fs::exists(marker()));
  auto m = Json::parse(test_support::read_file(marker()));
  EXPECT_EQ(m["pid"], ::getpid());
  const std::string tok = h->control_token();
  EXPECT_EQ(tok.size(), 64u);
  EXPECT_EQ(tok.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h->store().core_url, h->base_url());
  EXPECT_EQ(h->base_url(), "http://127.0.0.1:" + std::to_string(h->port()));

  test_support::http::Client c(h->port());
  c.set_default_headers({"x-wendrix-control-token: " + tok});
  EXPECT_EQ(c.post("/api/workspaces", Json{{"path", (test_support::sandbox() / "w").string()}}.dump()).status, 200);
  h->shutdown();
  h->join();
  EXPECT_FALSE(fs::exists(marker()));
  auto saved = Json::parse(test_support::read_file(test_support::program_root() / "state.json"));
  EXPECT_EQ(saved["workspaces"].size(), 1u);
  // The server has stopped.
  EXPECT_EQ(c.get("/health").status, 0);

  auto again = core::spawn_core_full();
  ASSERT_TRUE(again);
  EXPECT_NE(again->control_token(), tok);
  EXPECT_FALSE(again->previous_run_unclean());
  again->shutdown();
  again->join();
}

TEST(CoreRuntime, MarkerOfAVanishedProcessMeansUncleanExit) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  test_support::write_file(marker(), "{\"pid\":" + std::to_string(child) + ",\"started_unix\":1}");
  auto h = core::spawn_core_full();
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->previous_run_unclean());
  h->shutdown();
  h->join();
}

TEST(CoreRuntime, StartHookSeedsTheStoreAndSkipsTheMarker) {
  bool called = false;
  auto h = core::spawn_core_full([&](core::store::Store& s) {
    called = true;
    s.write_path = test_support::sandbox() / "hooked.json";
    s.with_write([](core::store::RawState& st) { st.workspaces["seed"] = {{"id", "seed"}, {"name", "Seeded"}}; });
  });
  ASSERT_TRUE(h);
  EXPECT_TRUE(called);
  EXPECT_FALSE(fs::exists(marker()));
  test_support::http::Client c(h->port());
  auto state = Json::parse(c.get("/api/state", {"x-wendrix-control-token: " + h->control_token()}).body);
  ASSERT_EQ(state["workspaces"].size(), 1u);
  EXPECT_EQ(state["workspaces"][0]["name"], "Seeded");
  h->shutdown();
  h->join();
  EXPECT_TRUE(fs::exists(test_support::sandbox() / "hooked.json"));
}

TEST(CoreRuntime, AppProcessLeavesMarkerOnCrashAndRemovesItOnCleanExit) {
  {
    Harness app;
    ASSERT_FALSE(app["port"].empty());
    EXPECT_EQ(app["unclean"], "0");
    EXPECT_TRUE(fs::exists(marker()));
    test_support::http::Client c(app.port());
    EXPECT_EQ(c.get("/health").body, "ok");
    EXPECT_EQ(app.send_and_wait("crash"), 3);
  }
  EXPECT_TRUE(fs::exists(marker()));
  {
    Harness app;
    EXPECT_EQ(app["unclean"], "1");
    test_support::http::Client c(app.port());
    c.set_default_headers({"x-wendrix-control-token: " + app["token"]});
    EXPECT_EQ(c.post("/api/workspaces", Json{{"path", (test_support::sandbox() / "w").string()}}.dump()).status, 200);
    EXPECT_EQ(app.send_and_wait("quit"), 0);
  }
  EXPECT_FALSE(fs::exists(marker()));
  auto saved = Json::parse(test_support::read_file(test_support::program_root() / "state.json"));
  EXPECT_EQ(saved["workspaces"].size(), 1u);
}

TEST(CoreRuntime, SmokeRunUsesThrowawayRoot) {
  fs::path root;
  {
    Harness app({"--harness-smoke"});
    root = app["temp_root"];
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.filename().string().rfind("wendrix-native-smoke-", 0), 0u);
    EXPECT_TRUE(fs::is_directory(root / ".mcp_cache"));
    EXPECT_FALSE(fs::exists(marker()));
    test_support::http::Client c(app.port());
    c.set_default_headers({"x-wendrix-control-token: " + app["token"]});
    EXPECT_EQ(c.post("/api/workspaces", Json{{"path", (test_support::sandbox() / "w").string()}}.dump()).status, 200);
    EXPECT_EQ(app.send_and_wait("quit"), 0);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(test_support::program_root() / "state.json"));
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace

namespace {

// The load benchmark of "/api/state" keeps working (a short run).
TEST(CoreRuntime, StateBenchmarkRuns) {
  std::string cmd = test_support::fake_exe("state_bench").string() + " --agents 200 --seconds 0.5 --connections 2 --writers 8 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_NE(out.find("failures=0"), std::string::npos) << out;
}

}  // namespace
