// Load benchmark of "/api/state": starts the core in this process with a
// seeded state of N agents, then drives it from several keep-alive clients
// and prints throughput and latency for
//   - GET "/api/state",
//   - GET "/health",
//   - nginx serving the same reply bytes as a static file through the same
//     client (when nginx is installed), with the ratio state/nginx,
//   - writers posting messages to agents while readers poll the state.
//
//   state_bench [--agents 200] [--workspaces 10] [--connections N (default: 4, then 64)]
//               [--seconds 5] [--writers 50] [--readers 4] [--nginx auto|off]
//               [--path /api/engines]  (also drives GET of that path)
//   state_bench --client [--agents 200] [--workspaces 10] [--seconds 5]
//   state_bench --team [--agents 50] [--seconds 5]
//   state_bench --window [--agents 200] [--workspaces 10] [--seconds 10]
//
// With "--client" one thread instead runs the window's state-poll round trip
// (a fresh connection, the read, and the parse into the window's snapshot)
// against GET /api/ping through the same client, alternating, and prints
// both latencies.
//
// With "--team" the seeded state is one workspace of N agents, each with its
// own token, and N keep-alive clients (one per agent) drive the team MCP
// endpoint: tools/call "whoami", then tools/call "list_teammates", then
// GET "/health" from the same clients against the same server, each for the
// given time; it prints the figures of each and the ratios to "/health".
//
// With "--window" the main window opens on the seeded core (an X server is
// needed) and the run prints the time from just before the window state is
// built to its first frame and to its first frame holding the polled state
// (the state's agents, or the first good poll when there are none), then the
// frames the untouched window draws in the following seconds ("--seconds",
// counted from one second after that frame). It also prints the time from
// the windowing system's start to the first frame shown, beside a bare
// window of the same size opened, cleared and shown once in the same run.
//
// The seeded state lives only in memory and in a temporary folder; the
// program root's own state file is neither read for the run nor written.
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "client/client.hpp"
#include "core.hpp"
#include "frame/window_frame.hpp"
#include "core/state/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

size_t sink(char* ptr, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(ptr, size * n);
  return size * n;
}

std::string arg_text(int argc, char** argv, const char* name, const char* def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return argv[i + 1];
  return def;
}

double arg_num(int argc, char** argv, const char* name, double def) {
  std::string v = arg_text(argc, argv, name, "");
  return v.empty() ? def : std::atof(v.c_str());
}

// One keep-alive client: a curl handle reused for every request.
class Client {
 public:
  explicit Client(std::vector<std::string> headers) : c_(curl_easy_init()) {
    for (const auto& h : headers) list_ = curl_slist_append(list_, h.c_str());
  }
  ~Client() {
    curl_slist_free_all(list_);
    curl_easy_cleanup(c_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The status (0 on a transport failure); the body in 'body'.
  long request(const std::string& url, const std::string* post_body, std::string& body) {
    body.clear();
    curl_easy_setopt(c_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c_, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(c_, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c_, CURLOPT_HTTPHEADER, list_);
    if (post_body) {
      curl_easy_setopt(c_, CURLOPT_POSTFIELDS, post_body->c_str());
      curl_easy_setopt(c_, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    } else {
      curl_easy_setopt(c_, CURLOPT_HTTPGET, 1L);
    }
    long status = 0;
    if (curl_easy_perform(c_) != CURLE_OK) return 0;
    curl_easy_getinfo(c_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  CURL* c_;
  curl_slist* list_ = nullptr;
};

struct Figures {
  std::vector<double> ms;  // sorted latencies
  std::uint64_t failures = 0;
  double seconds = 0;
  double rps() const { return seconds > 0 ? ms.size() / seconds : 0; }
  double pct(double p) const {
    if (ms.empty()) return 0;
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
  }
};

// Runs 'threads' clients, each sending requests made by 'next' (URL and an
// optional POST body) until 'stop' is set; a reply that is not 200 (or whose
// body differs from 'expect' when given) is a failure.
struct Load {
  std::vector<std::thread> workers;
  std::mutex mu;
  Figures figures;
  Clock::time_point started;
};

// One client sending requests made by 'next' until 'stop' is set; a reply
// that is not 200 or that 'ok' refuses is a failure.
using NextRequest = std::function<std::pair<std::string, std::optional<std::string>>(std::uint64_t n)>;
void drive(Load& load, Client& c, const std::atomic<bool>& stop, const NextRequest& next,
           const std::function<bool(const std::string&)>& ok) {
  std::string body;
  std::vector<double> mine;
  std::uint64_t failures = 0;
  for (std::uint64_t n = 0; !stop.load(); ++n) {
    auto [url, post] = next(n);
    auto t0 = Clock::now();
    long status = c.request(url, post ? &*post : nullptr, body);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (status != 200 || !ok(body)) {
      ++failures;
      continue;
    }
    mine.push_back(ms);
  }
  std::lock_guard lock(load.mu);
  load.figures.ms.insert(load.figures.ms.end(), mine.begin(), mine.end());
  load.figures.failures += failures;
}

void start_load(Load& load, int threads, std::vector<std::string> headers, std::atomic<bool>& stop,
                std::function<std::pair<std::string, std::optional<std::string>>(int thread, std::uint64_t n)> next,
                const std::string* expect) {
  load.started = Clock::now();
  for (int t = 0; t < threads; ++t) {
    load.workers.emplace_back([&load, &stop, headers, next, expect, t] {
      Client c(headers);
      drive(load, c, stop, [&](std::uint64_t n) { return next(t, n); },
            [expect](const std::string& body) { return !expect || body == *expect; });
    });
  }
}

Figures finish_load(Load& load) {
  for (auto& w : load.workers) w.join();
  load.figures.seconds = std::chrono::duration<double>(Clock::now() - load.started).count();
  std::sort(load.figures.ms.begin(), load.figures.ms.end());
  return std::move(load.figures);
}

Figures run_gets(const std::string& url, int threads, double seconds, const std::vector<std::string>& headers,
                 const std::string* expect) {
  std::atomic<bool> stop{false};
  Load load;
  start_load(load, threads, headers, stop, [url](int, std::uint64_t) { return std::make_pair(url, std::optional<std::string>()); },
             expect);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  return finish_load(load);
}

void print(const char* name, const Figures& f) {
  std::printf("%-7s rps=%.0f p50_ms=%.3f p99_ms=%.3f requests=%zu failures=%llu\n", name, f.rps(), f.pct(0.5),
              f.pct(0.99), f.ms.size(), static_cast<unsigned long long>(f.failures));
}

std::optional<std::string> find_nginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx", "/usr/local/bin/nginx"})
    if (::access(p, X_OK) == 0) return std::string(p);
  return std::nullopt;
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// nginx serving 'bytes' as one static file on loopback, for as long as the
// object lives.
class Nginx {
 public:
  Nginx(const std::string& exe, const fs::path& dir, const std::string& bytes) : dir_(dir) {
    fs::create_directories(dir_ / "root");
    std::ofstream(dir_ / "root" / "state.json", std::ios::binary) << bytes;
    // The workers may run as another user: the seeded bench data is readable.
    ::chmod(dir_.c_str(), 0755);
    ::chmod((dir_ / "root").c_str(), 0755);
    ::chmod((dir_ / "root" / "state.json").c_str(), 0644);
    port_ = free_port();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "worker_processes auto;\n"
         << "pid " << (dir_ / "nginx.pid").string() << ";\n"
         << "error_log " << (dir_ / "error.log").string() << ";\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  client_body_temp_path " << (dir_ / "tmp").string() << ";\n"
         << "  proxy_temp_path " << (dir_ / "tmp").string() << ";\n"
         << "  keepalive_requests 1000000;\n"
         << "  types { application/json json; }\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << (dir_ / "root").string() << ";\n"
         << "  }\n"
         << "}\n";
    conf.close();
    fs::create_directories(dir_ / "tmp");
    const std::string conf_path = (dir_ / "nginx.conf").string();
    const std::string err_path = (dir_ / "error.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execl(exe.c_str(), exe.c_str(), "-e", err_path.c_str(), "-c", conf_path.c_str(), "-g", "daemon off;",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  // Waits until the file is served; false when it never is.
  bool ready(const std::string& bytes) {
    Client c({});
    std::string body;
    for (int i = 0; i < 200; ++i) {
      if (c.request(url(), nullptr, body) == 200 && body == bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/state.json"; }

 private:
  fs::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

bool has_flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == name) return true;
  return false;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// The poll's round trip against a ping through the same transport.
int client_round_trips(const core::CoreHandle& core, int seconds) {
  const client::Endpoint ep{core.base_url(), core.control_token()};
  util::http::Call ping;
  ping.method = "GET";
  ping.url = ep.base + "/api/ping";
  ping.max_body = util::http::kReplyLimit;
  std::vector<double> state_ms, ping_ms;
  std::uint64_t failures = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  using ms = std::chrono::duration<double, std::milli>;
  while (std::chrono::steady_clock::now() < until) {
    auto t0 = std::chrono::steady_clock::now();
    auto state = client::fetch_state(ep);
    auto t1 = std::chrono::steady_clock::now();
    auto pong = util::http::perform(ping);
    auto t2 = std::chrono::steady_clock::now();
    if (state && !state->agents.empty()) {
      state_ms.push_back(ms(t1 - t0).count());
    } else {
      ++failures;
    }
    if (pong && pong->status == 200) {
      ping_ms.push_back(ms(t2 - t1).count());
    } else {
      ++failures;
    }
  }
  std::printf("client round trips: state=%zu ping=%zu failures=%llu\n", state_ms.size(), ping_ms.size(),
              static_cast<unsigned long long>(failures));
  std::printf("state read+parse ms p50=%.2f p99=%.2f\n", percentile(state_ms, 0.5), percentile(state_ms, 0.99));
  std::printf("ping ms p50=%.2f p99=%.2f\n", percentile(ping_ms, 0.5), percentile(ping_ms, 0.99));
  return failures == 0 && !state_ms.empty() ? 0 : 2;
}

// From the windowing system's start to a bare GL 3.3 window of this size
// cleared and shown once, as the main window asks for its own.
double bare_window_first_frame_ms(int w, int h) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!glfwInit()) return 0;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(w, h, "bare", nullptr, nullptr);
  double ms = 0;
  if (window) {
    glfwMakeContextCurrent(window);
    glClearColor(0.05f, 0.05f, 0.07f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    glFinish();
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    glfwDestroyWindow(window);
  }
  glfwTerminate();
  return ms;
}

int window_startup(core::CoreHandle& core, std::size_t agents, double idle_seconds) {
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  struct Probe {
    Clock::time_point t0 = Clock::now();
    std::optional<Clock::time_point> first_frame, first_state, first_shown;
    std::atomic<std::int64_t> idle_end_ns{0};
    std::atomic<bool> closing{false};
    std::uint64_t idle_frames = 0;
  } probe;

  class App : public window_frame::App {
   public:
    App(std::unique_ptr<browser::Browser> b, Probe& p, std::size_t agents, double idle)
        : b_(std::move(b)), p_(p), agents_(agents), idle_(idle) {
      b_->phase_recorder = [this](std::string_view phase, const model::AppState& s, bool loaded) {
        if (phase == "state snapshot" && loaded && s.agents.size() >= agents_) have_state_ = true;
      };
    }
    void update(window_frame::Frame& frame) override {
      b_->ui(frame);
      const auto now = Clock::now();
      if (!p_.first_frame) p_.first_frame = now;
      if (have_state_ && !p_.first_state) {
        p_.first_state = now;
        idle_start_ = now + std::chrono::seconds(1);
        p_.idle_end_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             (*idle_start_ + std::chrono::duration<double>(idle_)).time_since_epoch())
                             .count();
        waker_ = frame.repaint_waker();
      }
      if (p_.closing) {
        frame.send_viewport_cmd(window_frame::ViewportCommand::close());
      } else if (idle_start_ && now >= *idle_start_) {
        ++p_.idle_frames;
      }
    }
    void after_paint(window_frame::Frame&) override {
      if (!p_.first_shown) p_.first_shown = Clock::now();
    }
    std::array<float, 4> clear_color() const override { return b_->clear_color(); }
    std::function<void()> waker_;

   private:
    std::unique_ptr<browser::Browser> b_;
    Probe& p_;
    std::size_t agents_;
    double idle_;
    bool have_state_ = false;
    std::optional<Clock::time_point> idle_start_;
  };

  const std::string base = "http://127.0.0.1:" + std::to_string(core.port());
  App* app = nullptr;
  std::atomic<bool> done{false};
  // Ends the idle count: wakes the window once its time is up.
  std::thread timer([&] {
    while (!done) {
      const auto end = probe.idle_end_ns.load();
      if (end && Clock::now().time_since_epoch() >= std::chrono::nanoseconds(end)) {
        probe.closing = true;
        if (app && app->waker_) app->waker_();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  window_frame::NativeOptions options;
  options.inner_size = {1600, 1000};
  // The yardstick: a bare window of the same size, cleared and shown once.
  const double bare_ms = bare_window_first_frame_ms(int(options.inner_size.x), int(options.inner_size.y));
  const auto opened = Clock::now();
  const fs::path root = fs::temp_directory_path() / ("wendrix-bench-window-" + std::to_string(::getpid()));
  fs::create_directories(root);
  auto result = window_frame::run_native("Wendrix", options, [&](window_frame::CreationContext& cc) {
    probe.t0 = Clock::now();
    auto b = browser::Browser::create(cc, root.string(), base, core.control_token(), std::nullopt);
    auto made = std::make_unique<App>(std::move(b), probe, agents, idle_seconds);
    app = made.get();
    return made;
  });
  done = true;
  timer.join();
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!result) {
    std::fprintf(stderr, "state_bench: %s\n", result.error().c_str());
    return 1;
  }
  if (!probe.first_frame || !probe.first_state) {
    std::fprintf(stderr, "state_bench: the window never showed the polled state\n");
    return 2;
  }
  std::printf("window first_frame_ms=%.1f first_state_frame_ms=%.1f idle_seconds=%.1f idle_frames=%llu\n",
              ms_since(probe.t0, *probe.first_frame), ms_since(probe.t0, *probe.first_state), idle_seconds,
              static_cast<unsigned long long>(probe.idle_frames));
  if (probe.first_shown) {
    std::printf("window start to first frame shown: %.1f ms; bare window of %gx%g: %.1f ms (%.2fx)\n",
                ms_since(opened, *probe.first_shown), options.inner_size.x, options.inner_size.y, bare_ms,
                bare_ms > 0 ? ms_since(opened, *probe.first_shown) / bare_ms : 0.0);
  }
  return 0;
}

}  // namespace

// One agent's token in the team mode.
std::string team_token(int a) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", a + 1);
  return buf;
}

// The team mode: each client is one agent; the three phases run one after
// the other on the same connections.
int team_run(const core::CoreHandle& core, int agents, double seconds) {
  const std::string base = "http://127.0.0.1:" + std::to_string(core.port());
  auto call = [](const char* tool) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", nlohmann::json::object()}}}}
        .dump();
  };
  const std::string whoami = call("whoami"), mates = call("list_teammates");
  std::vector<std::unique_ptr<Client>> clients;
  for (int a = 0; a < agents; ++a)
    clients.push_back(std::make_unique<Client>(std::vector<std::string>{
        "Authorization: Bearer " + team_token(a), "Accept: application/json, text/event-stream",
        "Content-Type: application/json"}));
  // One phase: every client sends the same request until the time is up.
  auto phase = [&](const std::string& url, const std::string* body, const char* expect) {
    std::atomic<bool> stop{false};
    Load load;
    load.started = Clock::now();
    for (int t = 0; t < agents; ++t) {
      load.workers.emplace_back([&, t] {
        drive(load, *clients[t], stop,
              [&](std::uint64_t) { return std::make_pair(url, body ? std::optional<std::string>(*body) : std::nullopt); },
              [expect](const std::string& reply) { return reply.find(expect) != std::string::npos; });
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    return finish_load(load);
  };
  std::printf("team agents=%d clients=%d seconds=%.1f\n", agents, agents, seconds);
  Figures w = phase(base + "/team/mcp", &whoami, "\"isError\":false");
  print("whoami", w);
  Figures m = phase(base + "/team/mcp", &mates, "structuredContent");
  print("mates", m);
  Figures h = phase(base + "/health", nullptr, "");
  print("health", h);
  std::printf("ratio   whoami/health=%.2f list_teammates/health=%.2f\n", h.rps() > 0 ? w.rps() / h.rps() : 0.0,
              h.rps() > 0 ? m.rps() / h.rps() : 0.0);
  const auto failures = w.failures + m.failures + h.failures;
  std::printf("failures=%llu\n", static_cast<unsigned long long>(failures));
  return failures == 0 ? 0 : 2;
}

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const bool team = has_flag(argc, argv, "--team");
  // The window's start may be measured on an empty state.
  const int least = has_flag(argc, argv, "--window") ? 0 : 1;
  const int agents = std::max(least, static_cast<int>(arg_num(argc, argv, "--agents", team ? 50 : 200)));
  const int workspaces =
      team ? 1 : std::max(least ? 1 : (agents ? 1 : 0), static_cast<int>(arg_num(argc, argv, "--workspaces", 10)));
  const int connections =
      std::max(1, static_cast<int>(arg_num(argc, argv, "--connections", arg_num(argc, argv, "--threads", 4))));
  const double seconds = std::max(0.1, arg_num(argc, argv, "--seconds", 5));
  const int writers = std::max(0, static_cast<int>(arg_num(argc, argv, "--writers", 50)));
  const int readers = std::max(1, static_cast<int>(arg_num(argc, argv, "--readers", 4)));
  const bool want_nginx = arg_text(argc, argv, "--nginx", "auto") != "off";
  const fs::path scratch = fs::temp_directory_path() / ("wendrix-bench-" + std::to_string(::getpid()));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto core = core::spawn_core_full([&](core::store::Store& s) {
    s.write_path = scratch / "state.json";
    s.with_write([&](core::store::RawState& st) {
      st = core::store::RawState{};
      for (int w = 0; w < workspaces; ++w) {
        std::string id = "w" + std::to_string(w);
        fs::create_directories(scratch / id);
        st.workspaces[id] = {{"id", id}, {"name", "Workspace " + std::to_string(w)},
                             {"path", (scratch / id).string()}, {"engine", "claude-code"}};
      }
      for (int a = 0; a < agents; ++a) {
        std::string id = "a" + std::to_string(a);
        st.agents[id] = {{"id", id},
                         {"name", "Agent " + std::to_string(a)},
                         {"workspace_id", "w" + std::to_string(a % std::max(1, workspaces))},
                         {"engine", "claude-code"},
                         {"model", "opus"},
                         {"status", "idle"},
                         {"task", "Refactor the module " + std::to_string(a)},
                         {"is_lead", a < workspaces},
                         {"mcp_token", team ? team_token(a) : std::string(32, 'a')}};
      }
    });
    if (team)
      for (int a = 0; a < agents; ++a) s.register_token(team_token(a), "a" + std::to_string(a));
  });
  if (!core) {
    std::fprintf(stderr, "state_bench: %s\n", core.error().c_str());
    return 1;
  }
  // Ends the core (its last save goes before the folder) and the run.
  auto finish = [&](int rc) {
    core->shutdown();
    core->join();
    core = tl::unexpected(std::string("ended"));
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return rc;
  };
  if (team) return finish(team_run(*core, agents, seconds));
  if (has_flag(argc, argv, "--client")) {
    std::printf("agents=%d workspaces=%d seconds=%d\n", agents, workspaces, static_cast<int>(seconds));
    return finish(client_round_trips(*core, std::max(1, static_cast<int>(seconds))));
  }
  if (has_flag(argc, argv, "--window")) {
    std::printf("agents=%d workspaces=%d\n", agents, workspaces);
    std::fflush(stdout);
    return finish(window_startup(*core, static_cast<std::size_t>(agents), arg_num(argc, argv, "--seconds", 10)));
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(core->port());
  const std::vector<std::string> auth = {"x-wendrix-control-token: " + core->control_token()};

  std::string reply;
  {
    Client c(auth);
    if (c.request(base + "/api/state", nullptr, reply) != 200) {
      std::fprintf(stderr, "state_bench: GET /api/state failed\n");
      return 1;
    }
  }
  // Without "--connections" the reads run at 4 and at 64 connections.
  std::vector<int> conn_counts = {connections};
  if (arg_text(argc, argv, "--connections", "").empty() && arg_text(argc, argv, "--threads", "").empty()) conn_counts = {4, 64};
  std::printf("seeded agents=%d workspaces=%d reply_bytes=%zu seconds=%.1f\n", agents, workspaces, reply.size(),
              seconds);
  std::uint64_t failures = 0;

  std::optional<std::string> nginx_exe = want_nginx ? find_nginx() : std::nullopt;
  std::optional<Nginx> nginx;
  if (nginx_exe) {
    nginx.emplace(*nginx_exe, scratch / "nginx", reply);
    if (!nginx->ready(reply)) {
      std::printf("nginx   failed to serve the reply (see %s)\n", (scratch / "nginx" / "error.log").c_str());
      ++failures;
      nginx.reset();
    }
  } else {
    std::printf("nginx   skipped: %s\n", want_nginx ? "not installed (Debian package nginx-light)" : "--nginx off");
  }

  for (const int conns : conn_counts) {
    std::printf("connections=%d\n", conns);
    Figures state = run_gets(base + "/api/state", conns, seconds, auth, &reply);
    print("state", state);
    const std::string extra_path = arg_text(argc, argv, "--path", "");
    if (!extra_path.empty()) {
      Figures extra = run_gets(base + extra_path, conns, seconds, auth, nullptr);
      std::printf("path    %s\n", extra_path.c_str());
      print("path", extra);
      failures += extra.failures;
    }
    Figures health = run_gets(base + "/health", conns, seconds, {}, nullptr);
    print("health", health);
    failures += state.failures + health.failures;
    if (nginx) {
      Figures ng = run_gets(nginx->url(), conns, seconds, {}, &reply);
      print("nginx", ng);
      failures += ng.failures;
      std::printf("ratio   connections=%d state/nginx=%.2f p99_state_ms=%.3f p99_nginx_ms=%.3f p99_ratio=%.2f\n", conns,
                  ng.rps() > 0 ? state.rps() / ng.rps() : 0.0, state.pct(0.99), ng.pct(0.99),
                  ng.pct(0.99) > 0 ? state.pct(0.99) / ng.pct(0.99) : 0.0);
    }
  }
  nginx.reset();

  if (writers > 0) {
    // Writers post messages to agents in turn while readers poll the state.
    std::atomic<bool> stop{false};
    Load reads, writes;
    start_load(reads, readers, auth, stop,
               [base](int, std::uint64_t) { return std::make_pair(base + "/api/state", std::optional<std::string>()); },
               nullptr);
    auto post_headers = auth;
    post_headers.push_back("Content-Type: application/json");
    start_load(writes, writers, post_headers, stop,
               [base, agents, writers](int t, std::uint64_t n) {
                 const std::uint64_t a = (n * writers + t) % agents;
                 return std::make_pair(base + "/api/agents/a" + std::to_string(a) + "/say",
                                       std::optional<std::string>("{\"text\":\"status please\"}"));
               },
               nullptr);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    Figures w = finish_load(writes);
    Figures r = finish_load(reads);
    std::printf("mixed   writers=%d writes_per_s=%.0f write_p50_ms=%.3f write_p99_ms=%.3f readers=%d "
                "reads_per_s=%.0f read_p99_ms=%.3f failures=%llu\n",
                writers, w.rps(), w.pct(0.5), w.pct(0.99), readers, r.rps(), r.pct(0.99),
                static_cast<unsigned long long>(w.failures + r.failures));
    failures += w.failures + r.failures;
  }

  core->shutdown();
  core->join();
  core = tl::unexpected(std::string("ended"));  // its last save, before the folder goes
  std::error_code ec;
  fs::remove_all(scratch, ec);
  std::printf("failures=%llu\n", static_cast<unsigned long long>(failures));
  return failures == 0 ? 0 : 2;
}
