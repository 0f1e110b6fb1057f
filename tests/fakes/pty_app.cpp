// A small app that uses the PTY host client library the way the window
// does, for end-to-end tests with real processes.
//   pty_app start <wendrix> <grace> <agent> <policy> <program> [args...]
//   pty_app adopt <wendrix> <agent> <ms>
//   pty_app discover <join_ms> [self|stop]   (self: the descriptor names this process;
//                                             stop: stop a host this build cannot join)
//   pty_app pane <wendrix> <launch-spec.json> <agent> <policy|adopt> <ms> [--private]
//       one whole agent pane at 80 x 24, pumped about 60 times a second, fed
//       from standard input; prints its title, folder, activity and screen
//       when the child has ended and its output is drained, or after ms;
//       with WENDRIX_ROOT set it serves the pane dump inbox every frame
//       (--private: the agent is behind privacy glass)
//   pty_app sim <text-file> <ms>   one simulated pane showing the text
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>

#include "agent_pty_term.hpp"
#include "backend/pty_host/client.hpp"
#include "backend/pty_host/descriptor.hpp"
#include "logging.hpp"
#include "pane_dump.hpp"
#include "pane_sim.hpp"
#include "sjson/codec.hpp"
#include "util/fs.hpp"

namespace client = backend::pty_host::client;
using namespace std::chrono_literals;

namespace {

void say(const std::string& line) {
  std::cout << line << std::endl;
}

// Prints output as it comes until the deadline or the end of output.
void stream(backend::process::PtyProc& proc, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto& out = proc.output();
  while (std::chrono::steady_clock::now() < deadline) {
    auto piece = out.recv_for(50ms);
    if (piece) {
      std::cout << *piece << std::flush;
    } else if (std::holds_alternative<pty_flow::Disconnected>(out.try_recv())) {
      say("\n[output ended]");
      return;
    }
  }
}

void print_screen(const pane::TermPaneView& p) {
  say("--- screen ---");
  say(p.screen_text());
  say("--- end ---");
}

// Standard input, as far as it has arrived; empty at its end.
std::string read_stdin_now(bool& open) {
  std::string got;
  while (open) {
    struct pollfd pfd{0, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      open = false;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

const char* activity_word(agent_pty::Activity a) {
  switch (a) {
    case agent_pty::Activity::Offline: return "offline";
    case agent_pty::Activity::Waiting: return "waiting";
    case agent_pty::Activity::Working: return "working";
    case agent_pty::Activity::Finished: return "finished";
  }
  return "?";
}

int run_pane(std::vector<std::string> a) {
  std::set<std::string> privacy;
  const bool is_private = std::erase(a, std::string("--private")) > 0;
  client::StartOptions opts;
  opts.exe = a[1];
  client::set_start_options(opts);
  auto text = util::fs::read_file(a[2]);
  if (!text) {
    say("error read launch spec: " + text.error());
    return 1;
  }
  auto spec = sjson::from_text<model::LaunchSpec>(*text);
  if (!spec) {
    say("error launch spec: " + spec.error().text());
    return 1;
  }
  const std::string& agent = a[3];
  agent_pty::PaneOrigin origin = agent_pty::PaneOrigin::fresh(backend::pty_host::policy::parse(a[4]));
  if (a[4] == "adopt") {
    auto pane_id = client::take_adoptable_pane(agent);
    if (!pane_id) {
      say("error nothing to adopt for " + agent);
      return 1;
    }
    origin = agent_pty::PaneOrigin::adopt(*pane_id);
  }
  auto pane = agent_pty::LocalAgentTerm::connect_with(agent, std::move(*spec), 80, 24, [] {}, origin);
  if (!pane) {
    say("error " + pane.error());
    return 1;
  }
  say("pane " + agent + ((*pane)->hosted() ? " hosted" : " local"));
  if (is_private) privacy.insert(agent);
  agent_pty::LocalAgentTerm* term = pane->get();
  std::map<std::string, pane::AgentPane> panes;
  panes.emplace(agent, pane::AgentPane(std::unique_ptr<pane::TermPaneView>(std::move(*pane))));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoll(a[5]));
  bool stdin_open = true;
  while (std::chrono::steady_clock::now() < deadline) {
    term->pump();
    pane_dump::service(panes, privacy);
    std::string typed = read_stdin_now(stdin_open);
    if (!typed.empty()) term->send_user(typed);
    if (term->output_closed()) break;
    std::this_thread::sleep_for(16ms);
  }
  pane_dump::service(panes, privacy);
  auto title = term->inject_handle().title();
  say("title: " + title.value_or(""));
  say("cwd: " + term->current_dir().value_or("").string());
  say(std::string("activity: ") + activity_word(term->activity()));
  print_screen(*term);
  panes.clear();
  client::finish_writes_on_exit();
  return 0;
}

int run_sim(const std::vector<std::string>& a) {
  auto text = util::fs::read_file(a[1]);
  if (!text) {
    say("error read text: " + text.error());
    return 1;
  }
  auto sim = pane_sim::SimulatedPane::make(agent_pty::Activity::Waiting, 0s, *text);
  if (!sim) {
    say("error no simulated pane");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(a[2])));
  print_screen(*sim);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  logging::init();
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 6 && a[0] == "start") {
    client::StartOptions opts;
    opts.exe = a[1];
    opts.grace_seconds = std::stoull(a[2]);
    client::set_start_options(opts);
    backend::process::PtySpawn spawn;
    spawn.argv.assign(a.begin() + 5, a.end());
    spawn.cwd = ".";
    spawn.inherit_parent_env = true;
    auto proc = client::spawn_for_pane("pane-" + a[3], a[3], "gen1", spawn,
                                       backend::pty_host::policy::parse(a[4]), [] {});
    if (!proc) {
      say("error " + proc.error());
      return 1;
    }
    say(std::string("pane pane-") + a[3] + (proc->hosted() ? " hosted" : " local"));
    stream(*proc, 3600s);
    return 0;
  }
  if (a.size() >= 4 && a[0] == "adopt") {
    client::StartOptions opts;
    opts.exe = a[1];
    client::set_start_options(opts);
    auto pane = client::take_adoptable_pane(a[2]);
    if (!pane) {
      say("nothing to adopt");
      return 2;
    }
    {
      auto adopted = client::attach_for_pane(*pane, [] {});
      if (!adopted) {
        say("error " + adopted.error());
        return 1;
      }
      say("replay " + std::to_string(adopted->replay_bytes));
      stream(adopted->proc, std::chrono::milliseconds(std::stoll(a[3])));
    }
    // Releasing the pane queued its Kill; let it reach the host.
    client::finish_writes_on_exit();
    say("\n[done]");
    return 0;
  }
  if (a.size() >= 2 && a[0] == "discover") {
    client::StartOptions opts;
    opts.join_timeout = std::chrono::milliseconds(std::stoll(a[1]));
    client::set_start_options(opts);
    if (a.size() >= 3 && a[2] == "self") {
      auto path = backend::pty_host::descriptor::descriptor_path();
      auto d = backend::pty_host::descriptor::read(path);
      if (d) {
        d->host_pid = static_cast<std::uint32_t>(::getpid());
        (void)backend::pty_host::descriptor::write(path, *d);
      }
    }
    client::ensure_discovered();
    if (auto s = client::skewed_host()) say("skewed " + s->endpoint + " " + std::to_string(s->protocol));
    if (a.size() >= 3 && a[2] == "stop") {
      auto first = client::begin_stop_skewed_host()->recv();
      say(first && *first ? "stopped" : "stop failed: " + (first ? first->error() : std::string("no answer")));
      auto second = client::stop_skewed_host();
      say(second ? "stopped again" : "second stop: " + second.error());
    }
    say(std::string("discovered ") + (client::discovered_host() ? "yes" : "no"));
    say("alive");
    return 0;
  }
  if (a.size() >= 6 && a[0] == "pane") return run_pane(a);
  if (a.size() >= 3 && a[0] == "sim") return run_sim(a);
  say("usage: pty_app start|adopt|discover|pane|sim ...");
  return 64;
}
