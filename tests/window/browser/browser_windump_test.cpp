// The main window's dump as a user runs it: the real executable under the
// test X server, fresh roots, one workspace with one agent on a fake
// `claude` first on PATH. The window starts the agent's pane, writes what
// the pane shows (secrets masked) to a private file and closes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kMarker = "WX-AGENT-MARKER-4711";
constexpr const char* kFakeKey = "sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdEfGhIjKlMnOpQrStUvWx";
constexpr const char* kAgentToken = "f00dfeedf00dfeedf00dfeedf00dfeed";

class BrowserWindump : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
    const fs::path script = test_support::sandbox() / "claude-script.txt";
    test_support::write_file(script, std::string("print ") + kMarker + "\nprint key " + kFakeKey + "\nhang\n");
    const fs::path project = test_support::sandbox() / "project";
    fs::create_directories(project);
    Json state = {
        {"workspaces", {{"w1", {{"id", "w1"}, {"name", "Demo"}, {"path", project.string()}, {"engine", "claude-code"}}}}},
        {"agents",
         {{"a1",
           {{"id", "a1"},
            {"workspace_id", "w1"},
            {"name", "Ada"},
            {"engine", "claude-code"},
            {"status", "idle"},
            {"mcp_token", kAgentToken}}}}}};
    test_support::write_file(test_support::program_root() / "state.json", state.dump());
    tmp = test_support::sandbox() / "tmp";
    fs::create_directories(tmp);
    env = {"PATH=" + test_support::path_with_fake_claude(), "ENGINE_CLI_SCRIPT=" + script.string(),
           "ENGINE_CLI_VERSION=2.0.0", "WENDRIX_WINDUMP=1", "WENDRIX_LOG=debug"};
  }
  test_support::RunResult run(const fs::path& tmpdir) {
    auto e = env;
    e.push_back("TMPDIR=" + tmpdir.string());
    return test_support::run_program({test_support::wendrix_exe().string()}, e, {}, 60s);
  }
  static std::string written_path(const std::string& out) {
    const std::string prefix = "WINDUMP written to ";
    const auto at = out.find(prefix);
    if (at == std::string::npos) return {};
    const auto end = out.find('\n', at);
    return out.substr(at + prefix.size(), end - at - prefix.size());
  }
  fs::path tmp;
  std::vector<std::string> env;
};

}  // namespace

TEST_F(BrowserWindump, TheFirstAgentsPaneIsDumpedPrivatelyWithSecretsMasked) {
  // A link planted where a fixed name would go must not be followed.
  const fs::path victim = test_support::sandbox() / "victim.txt";
  test_support::write_file(victim, "untouched");
  fs::create_symlink(victim, tmp / "wendrix_browser_windump.txt");

  const auto started = std::chrono::steady_clock::now();
  const auto r = run(tmp);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  const fs::path file = written_path(r.out);
  ASSERT_FALSE(file.empty()) << r.out << r.err;
  EXPECT_EQ(file.filename(), "wendrix_browser_windump.txt");
  EXPECT_EQ(file.parent_path().parent_path(), tmp);
  struct stat st{};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  const std::string dump = test_support::read_file(file);
  EXPECT_NE(dump.find(kMarker), std::string::npos) << dump;
  EXPECT_EQ(dump.find(kFakeKey), std::string::npos) << dump;
  EXPECT_EQ(dump.find("AbCdEfGhIjKlMnOpQrSt"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[redacted:"), std::string::npos) << dump;
  EXPECT_EQ(test_support::read_file(victim), "untouched");

  // The agent's token reaches neither the output nor the trace file.
  const std::string trace = test_support::read_file(test_support::app_data_dir() / "Wendrix" / "wendrix.log");
  EXPECT_NE(trace.find("starting agent pane agent_id=a1"), std::string::npos) << trace;
  for (const std::string* text : {&r.out, &r.err, &trace}) EXPECT_EQ(text->find(kAgentToken), std::string::npos);
}

TEST_F(BrowserWindump, ADumpThatCannotBeWrittenFailsTheRun) {
  const fs::path not_a_folder = tmp / "plain-file";
  test_support::write_file(not_a_folder, "x");
  const auto r = run(not_a_folder);
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("WINDUMP written to"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WINDUMP could not be written: "), std::string::npos) << r.out;
}

TEST_F(BrowserWindump, APaneThatIsSlowToShowIsWaitedFor) {
  // The engine prints only after a while: the dump holds its line rather
  // than an empty pane.
  const fs::path script = test_support::sandbox() / "claude-script.txt";
  test_support::write_file(script, std::string("sleep 7000\nprint ") + kMarker + "\nhang\n");
  const auto r = run(tmp);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path file = written_path(r.out);
  ASSERT_FALSE(file.empty()) << r.out << r.err;
  EXPECT_NE(test_support::read_file(file).find(kMarker), std::string::npos);
}
