// The agent process list: its classification, the texts it draws for the
// cases a popup meets, the preview sample, and a real child process sampled
// by the resource monitor with a key on its command line.
#include "agent_processes/agent_processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <imgui_internal.h>

#include "support/gui_context.hpp"
#include "toolkit.hpp"

extern char** environ;

namespace {

using agent_processes::Category;
using resource_monitor::ProcessList;
using resource_monitor::RunningProcess;

RunningProcess process(std::string name, std::uint32_t pid, bool agent = false) {
  RunningProcess p;
  p.name = std::move(name);
  p.pid = pid;
  p.is_agent = agent;
  return p;
}

ProcessList list_of(std::vector<RunningProcess> processes) {
  ProcessList l;
  for (const auto& p : processes) l.memory_bytes += p.memory_bytes;
  l.processes = std::move(processes);
  l.counted = l.processes.size();
  l.sampled_at = std::chrono::steady_clock::now();
  return l;
}

// The texts one frame of the view logs, drawn into a plain window.
struct View {
  test_support::GuiContext gui;
  std::string draw(std::string_view agent, bool privacy, const ProcessList* list) {
    return gui.frame(0.016f, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(440, 580));
      ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::LogToBuffer(0);  // no auto-opening of closed rows while logging
      agent_processes::render(agent, privacy, list, 400);
      std::string texts = gui.ctx->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
      return texts;
    });
  }
  void open_row(std::string_view agent, const RunningProcess& p) {
    toolkit::temp_insert<bool>(gui.ctx, agent_processes::row_key(agent, p.pid, p.start_ticks), true);
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(AgentProcesses, Classification) {
  struct Case {
    const char* name;
    bool agent;
    Category expect;
  } cases[] = {
      {"-zsh", false, Category::Shells},
      {"/bin/bash", false, Category::Shells},
      {"C:\\Program Files\\PowerShell\\7\\pwsh.exe", false, Category::Shells},
      {"BASH.EXE", false, Category::Shells},
      {"--nushell", false, Category::Shells},
      {"Claude", false, Category::Agent},
      {"codex.exe", false, Category::Agent},
      {"/usr/lib/kimi-code", false, Category::Agent},
      {"zsh", true, Category::Agent},
      {"node", false, Category::Tools},
      {"python3", false, Category::Tools},
      {"---", false, Category::Tools},
      {".exe", false, Category::Tools},
      {"", false, Category::Tools},
      {"sh.exe.exe", false, Category::Tools},
  };
  for (const auto& c : cases) {
    RunningProcess p = process(c.name, 1, c.agent);
    EXPECT_EQ(agent_processes::category_of(p), c.expect) << c.name;
  }
  EXPECT_EQ(agent_processes::label(Category::Shells), "Shells");
  EXPECT_EQ(agent_processes::label(Category::Tools), "Applications & tools");
  EXPECT_EQ(agent_processes::label(Category::Agent), "Agent & helpers");
}

TEST(AgentProcesses, PrivacyShowsOnlyTheSentence) {
  View v;
  auto list = list_of({process("node", 10), process("zsh", 11)});
  const std::string text = v.draw("a1", true, &list);
  const auto first = text.find_first_not_of(" \n"), last = text.find_last_not_of(" \n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.substr(first, last + 1 - first),
            "Commands and application names are hidden by this card's privacy glass.");
  EXPECT_FALSE(has(v.draw("a1", true, nullptr), "No running processes"));
}

TEST(AgentProcesses, NoListForTheAgent) {
  View v;
  const std::string text = v.draw("a1", false, nullptr);
  EXPECT_TRUE(has(text, "No running processes observed for this agent."));
  EXPECT_FALSE(has(text, "observed process"));
}

TEST(AgentProcesses, HeaderGroupsAndFooter) {
  View v;
  auto one = list_of({process("zsh", 10)});
  one.processes[0].memory_bytes = 3 * 1048576;
  one.memory_bytes = 3 * 1048576;
  one.sampled_at -= std::chrono::seconds(5);
  std::string text = v.draw("a1", false, &one);
  EXPECT_TRUE(has(text, "1 observed process \u00b7 3 MB \u00b7 sampled 5s ago")) << text;
  EXPECT_TRUE(has(text, "Expand a process to inspect its launch command. Shell counts may differ from the agent's "
                        "job count."));
  EXPECT_TRUE(has(text, "Shells (1)"));
  EXPECT_TRUE(has(text, "zsh  \u00b7  PID 10"));
  EXPECT_TRUE(has(text, "Applications & tools (0)"));
  EXPECT_TRUE(has(text, "None observed."));
  EXPECT_TRUE(has(text, "Agent & helpers (0)"));
  EXPECT_TRUE(has(text, "Updates every 3 seconds. Very short commands and apps launched outside the observed "
                        "process tree may be missed."));
  EXPECT_FALSE(has(text, "This agent has stopped"));
  EXPECT_FALSE(has(text, "Showing up to"));
  EXPECT_LT(text.find("Shells ("), text.find("Applications & tools ("));
  EXPECT_LT(text.find("Applications & tools ("), text.find("Agent & helpers ("));

  auto two = list_of({process("node", 20), process("claude", 21, true)});
  two.agent_exited = true;
  two.truncated = true;
  text = v.draw("a2", false, &two);
  EXPECT_TRUE(has(text, "2 observed processes \u00b7 0 B \u00b7 sampled 0s ago")) << text;
  EXPECT_TRUE(has(text, "This agent has stopped. These processes are still running."));
  EXPECT_TRUE(has(text, "Showing up to 128 processes; totals are a lower bound."));
  // "Agent & helpers" starts closed: its row is not drawn until it is opened.
  EXPECT_TRUE(has(text, "Agent & helpers (1)"));
  EXPECT_FALSE(has(text, "claude  \u00b7  PID 21"));
  toolkit::temp_insert<bool>(v.gui.ctx, agent_processes::section_key("a2", Category::Agent), true);
  EXPECT_TRUE(has(v.draw("a2", false, &two), "claude  \u00b7  PID 21"));
}

TEST(AgentProcesses, ExpandedRows) {
  View v;
  auto pending = process("node", 30);
  pending.memory_bytes = 192 * 1048576ull;
  auto idle = process("python3", 31);
  idle.cpu_percent = 0.0f;
  idle.command = "python3 -m http.server";
  auto busy = process("esbuild", 32);
  busy.cpu_percent = 12.5f;
  busy.memory_bytes = 2048;
  busy.start_ticks = 7;
  auto list = list_of({pending, idle, busy});
  // Rows start closed.
  std::string text = v.draw("a1", false, &list);
  EXPECT_FALSE(has(text, "CPU pending"));
  for (const auto& p : list.processes) v.open_row("a1", p);
  text = v.draw("a1", false, &list);
  EXPECT_TRUE(has(text, "192 MB \u00b7 CPU pending")) << text;
  EXPECT_TRUE(has(text, "Command line unavailable for this process."));
  EXPECT_TRUE(has(text, "0 B \u00b7 0.0% CPU"));
  EXPECT_TRUE(has(text, "python3 -m http.server"));
  EXPECT_TRUE(has(text, "2 KB \u00b7 12.5% CPU"));
  // Another agent's rows of the same pid stay closed.
  EXPECT_FALSE(has(v.draw("a9", false, &list), "CPU pending"));
}

TEST(AgentProcesses, PreviewSample) {
  agent_processes::seed_preview("preview-agent");
  auto snap = resource_monitor::snapshot();
  ASSERT_TRUE(snap.count("preview-agent"));
  const auto& list = snap.at("preview-agent");
  ASSERT_EQ(list.processes.size(), 9u);
  EXPECT_EQ(list.counted, 9u);
  EXPECT_EQ(list.cpu_percent, 16.8f);
  EXPECT_EQ(list.memory_bytes, (64 + 192 + 380 + 640 + 48 + 32 + 12 + 120 + 8) * 1048576ull);
  EXPECT_FALSE(list.truncated);
  EXPECT_FALSE(list.agent_exited);
  for (std::size_t i = 0; i < 9; ++i) {
    const auto& p = list.processes[i];
    EXPECT_EQ(p.pid, 24000 + i);
    EXPECT_EQ(p.cpu_percent, static_cast<float>(i) * 0.8f);
    EXPECT_EQ(p.is_agent, p.name == "codex.exe");
    ASSERT_TRUE(p.command);
    EXPECT_EQ(p.command->rfind(p.name, 0), 0u) << *p.command;
  }

  View v;
  agent_processes::expand_preview(v.gui.ctx, "preview-agent");
  const std::string text = v.draw("preview-agent", false, &list);
  EXPECT_TRUE(has(text, "9 observed processes \u00b7 1.5 GB"));
  EXPECT_TRUE(has(text, "Shells (2)"));
  EXPECT_TRUE(has(text, "Applications & tools (5)"));
  EXPECT_TRUE(has(text, "Agent & helpers (2)"));
  EXPECT_TRUE(has(text, "64 MB \u00b7 0.0% CPU"));
  EXPECT_TRUE(has(text, *list.processes[0].command));
  EXPECT_FALSE(has(text, "192 MB \u00b7")) << "only the first row is expanded";
}

TEST(AgentProcesses, PreviewCommandsAreRedactedAndCut) {
  ProcessList list = list_of({process("tool", 1), process("tool", 2), process("tool", 3)});
  const std::string key = "sk-" + std::string(40, 'b');
  list.processes[0].command = "tool --api-key " + key;
  list.processes[1].command = std::string(20000, 'x');
  list.processes[2].command = std::string(16384, 'y');
  resource_monitor::install_process_preview("cut-agent", list);
  const auto got = resource_monitor::snapshot().at("cut-agent").processes;
  EXPECT_EQ(got[0].command->find(key), std::string::npos);
  EXPECT_NE(got[0].command->find("[redacted:"), std::string::npos);
  EXPECT_EQ(*got[1].command, std::string(16384, 'x') + "\n[command truncated]");
  EXPECT_EQ(*got[2].command, std::string(16384, 'y'));
}

TEST(AgentProcesses, RealChildIsListedWithItsKeyRedacted) {
  const std::string key = "sk-" + std::string(40, 'q');
  std::vector<std::string> argv_store = {"/bin/sh", "-c", "sleep 30; exit 0", "sh", "--api-key=" + key, "two words"};
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  resource_monitor::start(nullptr);
  resource_monitor::watch("child-agent", static_cast<std::uint32_t>(pid));
  std::optional<ProcessList> list;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!list && std::chrono::steady_clock::now() < until) {
    auto snap = resource_monitor::snapshot();
    if (auto it = snap.find("child-agent"); it != snap.end() && !it->second.processes.empty()) list = it->second;
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  resource_monitor::watch("child-agent", std::nullopt);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(list) << "the monitor never sampled the child";
  ASSERT_EQ(list->processes.size(), 1u);
  const auto& p = list->processes[0];
  EXPECT_EQ(p.pid, static_cast<std::uint32_t>(pid));
  ASSERT_TRUE(p.command);
  EXPECT_EQ(p.command->rfind("/bin/sh -c 'sleep 30; exit 0' sh --api-key=", 0), 0u) << *p.command;
  EXPECT_TRUE(p.command->ends_with(" 'two words'")) << *p.command;

  View v;
  toolkit::temp_insert<bool>(v.gui.ctx, agent_processes::section_key("child-agent", Category::Agent), true);
  v.open_row("child-agent", p);
  const std::string text = v.draw("child-agent", false, &*list);
  EXPECT_TRUE(has(text, "1 observed process \u00b7"));
  EXPECT_TRUE(has(text, "PID " + std::to_string(pid)));
  EXPECT_TRUE(has(text, "--api-key=[redacted:")) << text;
  EXPECT_FALSE(has(text, key)) << text;
}
