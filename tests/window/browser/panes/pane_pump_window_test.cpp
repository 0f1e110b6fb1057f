// The frame's pane pump as a user meets it: the real executable under the
// test X server, fresh roots, one agent. Every frame pumps the pane, so a
// program that keeps printing is shown as it prints; a working pane holds
// the session's idle inhibitor unless keep-awake is switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "support/line_child.hpp"
#include "support/run.hpp"
#include "support/session_bus.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// One workspace with one agent on the engine.
void write_state(const std::string& engine) {
  const fs::path project = test_support::sandbox() / "project";
  fs::create_directories(project);
  Json state = {
      {"workspaces", {{"w1", {{"id", "w1"}, {"name", "Demo"}, {"path", project.string()}, {"engine", engine}}}}},
      {"agents",
       {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ada"}, {"engine", engine}, {"status", "idle"}}}}}};
  test_support::write_file(test_support::program_root() / "state.json", state.dump());
}

std::string written_path(const std::string& out) {
  const std::string prefix = "WINDUMP written to ";
  const auto at = out.find(prefix);
  if (at == std::string::npos) return {};
  const auto end = out.find('\n', at);
  return out.substr(at + prefix.size(), end - at - prefix.size());
}

test_support::RunResult run_windump(std::vector<std::string> env) {
  const fs::path tmp = test_support::sandbox() / "tmp";
  fs::create_directories(tmp);
  env.push_back("WENDRIX_WINDUMP=1");
  env.push_back("TMPDIR=" + tmp.string());
  return test_support::run_program({test_support::wendrix_exe().string()}, env, {}, 60s);
}

class PanePumpWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
  }
};

TEST_F(PanePumpWindow, AProgramThatKeepsPrintingIsShownAsItPrints) {
  // A custom engine whose program prints a numbered line every 200 ms and
  // never reads its input.
  Json profiles = {
      {"version", 1},
      {"profiles",
       Json::array({{{"key", "custom:ticker"},
                     {"displayName", "Ticker"},
                     {"protocol", "terminal"},
                     {"program", "/bin/sh"},
                     {"arguments", {"-c", "i=0; while [ $i -lt 300 ]; do i=$((i+1)); echo \"tick $i\"; sleep 0.2; done"}},
                     {"workingDirectory", {{"kind", "workspace"}}},
                     {"verified", true},
                     {"negotiatedCapabilities", {{"terminal", "supported"}}}}})}};
  test_support::write_file(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Wendrix" / "config" / "custom_engines.json",
                           profiles.dump());
  write_state("custom:ticker");

  const auto r = run_windump({"WENDRIX_LOG=debug"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path file = written_path(r.out);
  ASSERT_FALSE(file.empty()) << r.out << r.err;
  const std::string dump = test_support::read_file(file);
  int highest = 0;
  const std::regex tick("tick ([0-9]+)");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), tick); it != std::sregex_iterator(); ++it) {
    highest = std::max(highest, std::stoi((*it)[1].str()));
  }
  EXPECT_GE(highest, 12) << dump;

  // No write fault reached the pane and nothing panicked.
  const std::string trace = test_support::read_file(test_support::app_data_dir() / "Wendrix" / "wendrix.log");
  for (const std::string* text : {&r.out, &r.err, &trace}) {
    EXPECT_EQ(text->find("write failed"), std::string::npos) << *text;
    EXPECT_EQ(text->find("stopped accepting writes"), std::string::npos) << *text;
  }
  EXPECT_FALSE(fs::exists(test_support::app_data_dir() / "Wendrix" / "panic.log"));
}

// A fake Claude Code whose turn starts (its prompt hook reports it) and
// which then keeps printing.
class KeepAwakeWindow : public PanePumpWindow {
 protected:
  void SetUp() override {
    PanePumpWindow::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(bus.running());
    const fs::path event = test_support::sandbox() / "prompt-event.json";
    test_support::write_file(event, Json({{"hook_event_name", "UserPromptSubmit"},
                                          {"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                          {"prompt", "count"}})
                                        .dump());
    std::string script = "hooks UserPromptSubmit " + event.string() + "\n";
    for (int i = 1; i <= 200; ++i) script += "print tick " + std::to_string(i) + "\nsleep 100\n";
    const fs::path script_file = test_support::sandbox() / "claude-script.txt";
    test_support::write_file(script_file, script);
    write_state("claude-code");
    env = {"PATH=" + test_support::path_with_fake_claude(), "ENGINE_CLI_SCRIPT=" + script_file.string(),
           "ENGINE_CLI_VERSION=2.0.0", bus.env()};
  }
  test_support::SessionBus bus;
  std::vector<std::string> env;
};

TEST_F(KeepAwakeWindow, AWorkingPaneHoldsTheIdleInhibitor) {
  test_support::LineChild saver({test_support::fake_exe("screensaver").string()}, {bus.env()});
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.ScreenSaver")) << saver.err();
  const auto r = run_windump(env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto inhibit = saver.read_line(5s);
  ASSERT_TRUE(inhibit) << r.out << r.err;
  EXPECT_EQ(inhibit->rfind("Inhibit Wendrix Wendrix — an agent is working ", 0), 0u) << *inhibit;
  // Given back when the window closed (or dropped with its connection).
  const std::string cookie = inhibit->substr(inhibit->rfind(' ') + 1);
  auto back = saver.read_line(5s);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == "UnInhibit " + cookie || *back == "Dropped " + cookie) << *back;
}

TEST_F(KeepAwakeWindow, NoInhibitorWhenKeepAwakeIsOff) {
  test_support::write_file(test_support::program_root() / ".wendrix_ui.json", R"({"wendrix.keep-awake": false})");
  test_support::LineChild saver({test_support::fake_exe("screensaver").string()}, {bus.env()});
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.ScreenSaver")) << saver.err();
  const auto r = run_windump(env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_FALSE(written_path(r.out).empty()) << r.out << r.err;
  EXPECT_EQ(saver.read_line(1s), std::nullopt);
}

}  // namespace
