// Test-only: starts the in-process core and prints how to reach it, so the
// REST server can be driven by a real HTTP client (tests, or curl by hand).
//
//   core_harness [--harness-smoke] [--schedule-pass-ms N] [--precheck-limit-ms N]
//
// With "--harness-smoke" the run keeps its files in a throwaway temporary
// root; without it the core runs as the app does (run marker and all) on the
// program root. Prints "port=", "token=", "unclean=" and "temp_root=" lines,
// then waits: a line "quit" (or the end of standard input) shuts the core
// down cleanly; "crash" ends the process at once without any shutdown.
//
// Substitute panes stand in for the window's agent panes in the real pane
// registry:
//   pane AGENT [terminal|structured]   a live pane (waiting, started now)
//   activity AGENT offline|waiting|working|finished
//   output AGENT                       stamps its last output as now
//   dead AGENT                         clears its alive flag
//   unpane AGENT                       removes it
// The agent card, on the agent's pending question:
//   question AGENT                     prints "question AGENT waiting|detached
//                                      TEXT" (TEXT a JSON string), no "ok"
//   answer AGENT TEXT                  a typed answer
//   choose AGENT TEXT                  a click on the offered option TEXT
//   dismiss AGENT                      "Dismiss"
// Each such command is acknowledged with "ok " and the command line.
// Whatever the core hands a substitute pane is printed as
// "typed AGENT KIND TEXT" (KIND line, block, raw, urgent or prompt; TEXT a
// JSON string), an urgent message's steer bytes as a second JSON string. Pane start/stop requests are drained once a second and
// printed as "lifecycle start|stop|clean-restart AGENT", not acted on.
//
// The Tasks display, as the window drives it:
//   tasks-display on|off                          switches it
//   task-session AGENT GENERATION ENGINE SURFACE  a pane session registers
//   task-view AGENT                               prints the agent's view as
//     one JSON line {"agent":..,"view":null|{engine, surface, source,
//     finished, tasks: null|[{id, title, status}]}}, then the "ok" line
// and the media switches:
//   media-tracking on|off
//   media-declared on|off
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "agent_tasks.hpp"
#include "core.hpp"
#include "core/team/ask.hpp"
#include "core/team/feed.hpp"
#include "core/launch.hpp"
#include "core/schedule.hpp"
#include "media_tracker.hpp"

namespace {

std::mutex out_mu;

void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void typed(const std::string& agent, const char* kind, const std::string& text,
           const std::optional<std::string>& steer = std::nullopt) {
  say("typed " + agent + " " + kind + " " + nlohmann::json(text).dump() +
      (steer ? " " + nlohmann::json(*steer).dump() : std::string()));
}

const char* kind_word(agent_pty::InjectMsg::Kind k) {
  switch (k) {
    case agent_pty::InjectMsg::Kind::Line: return "line";
    case agent_pty::InjectMsg::Kind::Block: return "block";
    case agent_pty::InjectMsg::Kind::Raw: return "raw";
    case agent_pty::InjectMsg::Kind::Urgent: return "urgent";
  }
  return "line";
}

struct Substitute {
  agent_pty::AgentInjectHandle handle;
  std::shared_ptr<agent_pty::TerminalChannel> terminal;
  std::shared_ptr<agent_pty::PromptChannel> prompts;
  std::thread reader;
};

class Panes {
 public:
  ~Panes() {
    for (auto& [id, p] : panes_) close(id, p);
  }

  // True when the line was a pane command that was carried out.
  bool command(const std::string& line) {
    std::istringstream in(line);
    std::string verb, agent, arg;
    in >> verb >> agent >> arg;
    if (agent.empty()) return false;
    if (verb == "pane") {
      add(agent, arg == "structured");
      return true;
    }
    auto it = panes_.find(agent);
    if (verb == "unpane") {
      if (it == panes_.end()) return false;
      close(agent, it->second);
      panes_.erase(it);
      return true;
    }
    if (it == panes_.end()) {
      say("no pane " + agent);
      return false;
    }
    const auto& h = it->second.handle;
    if (verb == "output") {
      h.set_last_output(std::chrono::steady_clock::now());
      h.set_last_output_at(std::chrono::system_clock::now());
    }
    if (verb == "dead") h.set_alive(false);
    if (verb == "activity") {
      static const std::map<std::string, agent_pty::Activity> words = {{"offline", agent_pty::Activity::Offline},
                                                                       {"waiting", agent_pty::Activity::Waiting},
                                                                       {"working", agent_pty::Activity::Working},
                                                                       {"finished", agent_pty::Activity::Finished}};
      auto w = words.find(arg);
      if (w == words.end()) return false;
      h.set_activity(w->second);
    }
    return verb == "output" || verb == "dead" || verb == "activity";
  }

 private:
  void add(const std::string& agent, bool structured) {
    if (auto old = panes_.find(agent); old != panes_.end()) {
      close(agent, old->second);
      panes_.erase(old);
    }
    const auto now = std::chrono::steady_clock::now();
    if (structured) {
      auto prompts = std::make_shared<agent_pty::PromptChannel>();
      auto handle = agent_pty::register_structured_pane(agent, prompts);
      std::thread reader([agent, prompts] {
        while (auto text = prompts->recv()) typed(agent, "prompt", *text);
      });
      panes_.emplace(agent, Substitute{handle, nullptr, prompts, std::move(reader)});
      return;
    }
    auto channel = std::make_shared<agent_pty::TerminalChannel>();
    agent_pty::AgentInjectHandle handle(agent_pty::TerminalEndpoint{channel}, now);
    handle.set_alive(true);
    handle.set_activity(agent_pty::Activity::Waiting);
    agent_pty::PANE_REGISTRY.insert(agent, handle);
    std::thread reader([agent, channel] {
      while (auto msg = channel->recv()) typed(agent, kind_word(msg->kind), msg->data, msg->steer);
    });
    panes_.emplace(agent, Substitute{handle, channel, nullptr, std::move(reader)});
  }

  static void close(const std::string& agent, Substitute& p) {
    agent_pty::unregister_pane(agent, p.handle.created_at());
    p.handle.set_alive(false);
    if (p.terminal) p.terminal->close();
    if (p.prompts) p.prompts->close();
    if (p.reader.joinable()) p.reader.join();
  }

  std::map<std::string, Substitute> panes_;
};

// Shows or resolves the agent's question as its card would: true when done,
// nothing when the line is not such a command.
std::optional<bool> card_command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, agent;
  in >> verb >> agent;
  if (agent.empty() || (verb != "question" && verb != "answer" && verb != "choose" && verb != "dismiss"))
    return std::nullopt;
  std::string rest;
  std::getline(in >> std::ws, rest);
  auto view = core::ask::view_for_agent(agent, false, core::feed::unix_seconds_now());
  if (!view) {
    say("no question " + agent);
    return false;
  }
  if (verb == "question") {
    say("question " + agent + (view->waiting ? " waiting " : " detached ") + nlohmann::json(*view->question).dump());
    return false;  // the line itself answers
  }
  if (verb == "dismiss") return core::ask::resolve(view->id, core::ask::Declined{});
  if (verb == "choose" && std::find(view->options.begin(), view->options.end(), rest) == view->options.end()) {
    say("no option " + rest);
    return false;
  }
  auto text = core::ask::flatten(rest, 2000);
  if (!text) {
    say("no answer");
    return false;
  }
  return core::ask::resolve(view->id, core::ask::Answer{*text, verb == "choose"});
}

// True when the line was a Tasks display or media switch command that was
// carried out.
bool task_command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b, c, d;
  in >> verb >> a >> b >> c;
  std::getline(in >> std::ws, d);  // the surface may hold blanks ("Native adapter")
  if (verb == "tasks-display" && (a == "on" || a == "off")) {
    agent_tasks::set_enabled(a == "on");
    return true;
  }
  if ((verb == "media-tracking" || verb == "media-declared") && (a == "on" || a == "off")) {
    (verb == "media-tracking" ? media_tracker::set_enabled : media_tracker::set_declared_enabled)(a == "on");
    return true;
  }
  if (verb == "task-session" && !d.empty()) {
    agent_tasks::begin_session(a, b, c, d);
    return true;
  }
  if (verb != "task-view" || a.empty()) return false;
  nlohmann::ordered_json out{{"agent", a}, {"view", nullptr}};
  if (auto v = agent_tasks::view(a)) {
    nlohmann::ordered_json tasks = nullptr;
    if (v->tasks) {
      tasks = nlohmann::ordered_json::array();
      for (const auto& t : *v->tasks)
        tasks.push_back({{"id", t.id}, {"title", t.title}, {"status", std::string(t.status.label())}});
    }
    out["view"] = {{"engine", v->engine},
                   {"surface", v->surface},
                   {"source", std::string(agent_tasks::label(v->source))},
                   {"finished", v->finished_at.has_value()},
                   {"tasks", std::move(tasks)}};
  }
  say(out.dump());
  return true;
}

const char* lifecycle_word(agent_pty::PaneLifecycleRequest::Kind k) {
  switch (k) {
    case agent_pty::PaneLifecycleRequest::Kind::Start: return "start";
    case agent_pty::PaneLifecycleRequest::Kind::Stop: return "stop";
    case agent_pty::PaneLifecycleRequest::Kind::CleanRestart: return "clean-restart";
  }
  return "start";
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Shorter schedule runner numbers, so tests see passes and precheck limits
  // in seconds rather than minutes.
  {
    core::schedule::RunnerConfig config = core::schedule::runner_config();
    for (int i = 1; i + 1 < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--schedule-pass-ms") {
        config.spacing = config.budget = std::chrono::milliseconds(std::stoll(argv[++i]));
      } else if (a == "--precheck-limit-ms") {
        config.precheck_limit = std::chrono::milliseconds(std::stoll(argv[++i]));
      }
    }
    core::schedule::set_runner_config(config);
  }
  // Launch specs name the `wendrix` of this build (hook commands, the staged
  // `wx`), not this harness.
  std::error_code ec;
  auto self = std::filesystem::canonical(argv[0], ec);
  if (!ec) core::launch::set_executable_path_for_staging(self.parent_path().parent_path() / "wendrix");
  auto handle = core::spawn_core_full();
  if (!handle) {
    std::fprintf(stderr, "core_harness: %s\n", handle.error().c_str());
    return 1;
  }
  std::printf("port=%u\ntoken=%s\nunclean=%d\ntemp_root=%s\n", handle->port(), handle->control_token().c_str(),
              handle->previous_run_unclean() ? 1 : 0,
              handle->temporary_data_root() ? handle->temporary_data_root()->c_str() : "");
  std::fflush(stdout);
  std::atomic<bool> stop{false};
  std::thread lifecycle([&stop] {
    while (!stop.load()) {
      for (const auto& r : agent_pty::drain_pane_lifecycle_requests())
        say(std::string("lifecycle ") + lifecycle_word(r.kind) + " " + r.agent_id);
      for (int i = 0; i < 20 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  {
    Panes panes;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "crash") std::_Exit(3);
      if (line == "quit") break;
      const std::optional<bool> card = card_command(line);
      if (card ? *card : (task_command(line) || panes.command(line))) say("ok " + line);
    }
  }
  stop.store(true);
  lifecycle.join();
  handle->shutdown();
  // The core's own threads (the schedule runner among them) end before exit.
  handle->join();
  return 0;
}
