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
//   Both take --window: the pane is shown in a window through the terminal
//   view's painter, focused and resized to the grid it fits, with the terminal
//   preferences of the program root's UI preference file; the line
//   "layout body=<x>,<y>,<w>,<h> cell=<cw>x<ch>" is printed when the pane is
//   first painted; the window closes after ms. --png FILE (with --window)
//   writes the window's last frame as a PNG first. pane also takes
//   --history: the pane's companion history between "--- history ---" and
//   "--- end ---" at exit. --clipboard (with --window) prints the window's
//   clipboard text as the window closes, between "--- clipboard ---" and
//   "--- end ---". --window-size W,H sets the window's size (800,480) and
//   --at X,Y where the pane's body begins in it (fractions allowed).
#include <signal.h>
#include <unistd.h>

#include <array>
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

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include "panes/agent_pty_term.hpp"
#include "backend.hpp"
#include "backend/pty_host/client.hpp"
#include "backend/pty_host/descriptor.hpp"
#include "logging.hpp"
#include "panes/pane_dump.hpp"
#include "panes/pane_sim.hpp"
#include "sjson/codec.hpp"
#include "termview/termview.hpp"
#include "theme/apply.hpp"
#include "util/fs.hpp"
#include "util/png.hpp"
#include "frame/window_frame.hpp"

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

// Options of the window mode.
struct WindowOptions {
  bool window = false;
  std::optional<std::string> png;
  bool clipboard = false;
  std::array<float, 2> at{0, 0};
  std::array<float, 2> size{800, 480};
};

// "X,Y" as two numbers; nothing when it does not read.
std::optional<std::array<float, 2>> pair_of(const std::string& s) {
  const auto comma = s.find(',');
  if (comma == std::string::npos) return std::nullopt;
  try {
    return std::array<float, 2>{std::stof(s.substr(0, comma)), std::stof(s.substr(comma + 1))};
  } catch (...) {
    return std::nullopt;
  }
}

// Takes --window and --png FILE out of the arguments.
WindowOptions take_window_options(std::vector<std::string>& a) {
  WindowOptions o;
  o.window = std::erase(a, std::string("--window")) > 0;
  o.clipboard = std::erase(a, std::string("--clipboard")) > 0;
  for (auto it = a.begin(); it != a.end();) {
    if (it + 1 == a.end()) break;
    if (*it == "--png") {
      o.png = *(it + 1);
    } else if (*it == "--at" && pair_of(*(it + 1))) {
      o.at = *pair_of(*(it + 1));
    } else if (*it == "--window-size" && pair_of(*(it + 1))) {
      o.size = *pair_of(*(it + 1));
    } else {
      ++it;
      continue;
    }
    it = a.erase(it, it + 2);
  }
  return o;
}

// One pane in a window, painted as an agent card paints it.
class PaneWindow final : public window_frame::App {
 public:
  PaneWindow(window_frame::CreationContext& cc, pane::TermPaneView& pane, std::function<void()> each_frame,
             std::chrono::milliseconds limit, std::optional<std::string> png, std::optional<std::string>* clipboard,
             std::array<float, 2> at)
      : pane_(pane), each_frame_(std::move(each_frame)), png_(std::move(png)), clipboard_(clipboard), at_(at),
        deadline_(std::chrono::steady_clock::now() + limit) {
    theme::apply(cc.imgui);
    termview::load_view_prefs(backend::repo_root() / ".wendrix_ui.json");
  }

  void update(window_frame::Frame& frame) override {
    if (each_frame_) each_frame_();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##pane", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    if (at_[0] != 0 || at_[1] != 0) ImGui::SetCursorPos(ImVec2(at_[0], at_[1]));
    const termview::PaintResult r = termview::paint(frame, pane_, true);
    if (!laid_out_) {
      laid_out_ = true;
      // The pane is the window's only view: it has the keyboard from the start.
      ImGui::SetFocusID(r.response.id, ImGui::GetCurrentWindow());
      const termview::CellMetrics cell = termview::get_or_cache_cell_metrics();
      const auto& b = r.response.rect;
      std::cout << fmt::format("layout body={},{},{},{} cell={}x{}", b[0], b[1], b[2] - b[0], b[3] - b[1], cell.width,
                               cell.height)
                << std::endl;
    }
    ImGui::End();
    if ((r.cols != pane_.cols() || r.rows != pane_.rows()) && pane_.resize(r.cols, r.rows))
      frame.request_repaint_after(140ms);
    // Output arrives between frames.
    frame.request_repaint_after(16ms);

    for (const auto& shot : frame.screenshots()) {
      if (!shot.image) continue;
      auto png = util::png::encode_rgba(shot.image->width, shot.image->height, shot.image->rgba);
      auto written = png.and_then([&](const std::vector<std::uint8_t>& bytes) {
        return util::fs::write_atomic(*png_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      });
      say(written ? "png " + *png_ : "error png: " + written.error());
      close(frame);
      return;
    }
    if (std::chrono::steady_clock::now() < deadline_) return;
    if (png_ && !shot_asked_) {
      shot_asked_ = true;
      frame.send_viewport_cmd(window_frame::ViewportCommand::screenshot());
    } else if (!png_) {
      close(frame);
    }
  }

 private:
  void close(window_frame::Frame& frame) {
    if (clipboard_) {
      const char* text = ImGui::GetClipboardText();
      *clipboard_ = text ? text : "";
    }
    frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }

  pane::TermPaneView& pane_;
  std::function<void()> each_frame_;
  std::optional<std::string> png_;
  std::optional<std::string>* clipboard_ = nullptr;
  std::array<float, 2> at_{0, 0};
  std::chrono::steady_clock::time_point deadline_;
  bool laid_out_ = false;
  bool shot_asked_ = false;
};

int show_in_window(pane::TermPaneView& pane, std::function<void()> each_frame, std::chrono::milliseconds limit,
                   const WindowOptions& o) {
  window_frame::NativeOptions native;
  native.title = "pty_app";
  native.inner_size = {o.size[0], o.size[1]};
  native.min_inner_size = {160, 100};
  std::optional<std::string> clipboard;
  auto ran = window_frame::run_native("pty_app", native, [&](window_frame::CreationContext& cc) {
    return std::make_unique<PaneWindow>(cc, pane, each_frame, limit, o.png, o.clipboard ? &clipboard : nullptr, o.at);
  });
  if (!ran) {
    say("error window: " + ran.error());
    return 1;
  }
  if (clipboard) {
    say("--- clipboard ---");
    std::cout << *clipboard << std::endl;
    say("--- end ---");
  }
  return 0;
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
  const bool history = std::erase(a, std::string("--history")) > 0;
  const WindowOptions window = take_window_options(a);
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
  const auto limit = std::chrono::milliseconds(std::stoll(a[5]));
  bool stdin_open = true;
  auto each_frame = [&] {
    term->pump();
    pane_dump::service(panes, privacy);
    std::string typed = read_stdin_now(stdin_open);
    if (!typed.empty()) term->send_user(typed);
  };
  if (window.window) {
    if (int rc = show_in_window(*term, each_frame, limit, window)) return rc;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      each_frame();
      if (term->output_closed()) break;
      std::this_thread::sleep_for(16ms);
    }
  }
  pane_dump::service(panes, privacy);
  auto title = term->inject_handle().title();
  say("title: " + title.value_or(""));
  say("cwd: " + term->current_dir().value_or("").string());
  say(std::string("activity: ") + activity_word(term->activity()));
  print_screen(*term);
  if (history) {
    say("--- history ---");
    for (const auto& line : termview::companion_history(term->term(), term->cols(), 400)) say(line);
    say("--- end ---");
  }
  panes.clear();
  client::finish_writes_on_exit();
  return 0;
}

int run_sim(std::vector<std::string> a) {
  const WindowOptions window = take_window_options(a);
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
  const auto limit = std::chrono::milliseconds(std::stoll(a[2]));
  if (window.window) {
    if (int rc = show_in_window(*sim, nullptr, limit, window)) return rc;
  } else {
    std::this_thread::sleep_for(limit);
  }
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
