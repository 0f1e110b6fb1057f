#include "support/tmux_peer.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tmux_peer {
namespace fs = std::filesystem;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool available() { return run("command -v tmux").find("tmux") != std::string::npos; }

namespace {

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      if (start < s.size()) out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

void wait_for(const std::function<bool()>& ok, const char* what) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Screen play(const std::vector<Part>& parts, const fs::path& work) {
  // A short private folder for the socket (socket paths are limited).
  char tmpl[] = "/tmp/wxtmux-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  fs::path sockdir = tmpl;
  std::string sock = (sockdir / "s").string();
  std::string tmux = "tmux -S '" + sock + "' -f /dev/null ";

  fs::create_directories(work);
  fs::path script = work / "feed.sh";
  {
    std::ofstream f(script);
    f << "stty raw -echo\n";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) f << "while [ ! -e '" << (work / ("go." + std::to_string(i))).string() << "' ]; do sleep 0.02; done\n";
      f << "cat '" << parts[i].file.string() << "'\n";
      f << "touch '" << (work / ("done." + std::to_string(i))).string() << "'\n";
    }
    f << "exec sleep 600\n";
  }
  std::string w0 = std::to_string(parts[0].cols), h0 = std::to_string(parts[0].rows);
  run(tmux + "new-session -d -s t -x " + w0 + " -y " + h0 + " \"sh '" + script.string() + "'\"" +
      " \\; set -g status off \\; set -g history-limit 10000 2>&1");

  auto capture = [&] { return run(tmux + "capture-pane -p -e -t t"); };
  auto settle = [&] {
    std::string prev = capture();
    for (int stable = 0; stable < 3;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      std::string cur = capture();
      stable = cur == prev ? stable + 1 : 0;
      prev = cur;
    }
  };
  Screen s;
  try {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) {
        std::string w = std::to_string(parts[i].cols), h = std::to_string(parts[i].rows);
        run(tmux + "resize-window -t t -x " + w + " -y " + h);
        wait_for([&] { return run(tmux + "display -p -t t '#{pane_width}x#{pane_height}'") == w + "x" + h + "\n"; },
                 "resize");
        std::ofstream(work / ("go." + std::to_string(i))) << "";
      }
      fs::path done = work / ("done." + std::to_string(i));
      wait_for([&] { return fs::exists(done); }, "feed");
      settle();
    }
    s.text = lines_of(run(tmux + "capture-pane -p -t t"));
    s.styled = lines_of(capture());
    std::string cur = run(tmux +
                          "display -p -t t '#{cursor_x} #{cursor_y} #{alternate_on}#{cursor_flag}"
                          "#{keypad_cursor_flag}#{mouse_any_flag}#{mouse_sgr_flag}#{insert_flag}"
                          "#{wrap_flag}#{origin_flag}'");
    std::sscanf(cur.c_str(), "%d %d", &s.cursor_x, &s.cursor_y);
    auto sp = cur.rfind(' ');
    if (sp != std::string::npos) s.flags = cur.substr(sp + 1, cur.find('\n') - sp - 1);
  } catch (...) {
    run(tmux + "kill-server 2>/dev/null");
    fs::remove_all(sockdir);
    throw;
  }
  run(tmux + "kill-server 2>/dev/null");
  fs::remove_all(sockdir);
  return s;
}

}  // namespace tmux_peer
