#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backend/pty_host/client.hpp"
#include "backend/pty_host/descriptor.hpp"
#include "backend/pty_host/frame.hpp"
#include "backend/pty_host/server.hpp"
#include "backend/pty_host/transport.hpp"
#include "proc/backend/proc_util.hpp"
#include "support/env.hpp"

extern char** environ;

using namespace backend::pty_host;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

pid_t launch(const std::vector<std::string>& args, const fs::path& out, const std::vector<std::string>& extra_env = {},
             const std::optional<fs::path>& in = std::nullopt) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv, envp;
  auto copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in ? in->c_str() : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("launch failed");
  return pid;
}

std::string text_of(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return {};
  return test_support::read_file(p);
}

bool wait_for_text(const fs::path& p, const std::string& needle, std::chrono::milliseconds limit = 10s) {
  return proc_util::eventually([&] { return text_of(p).find(needle) != std::string::npos; }, limit);
}

// The exit status once the child has ended within the limit.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::string probe_exe() { return (fs::path(WENDRIX_BINARY_DIR) / "pty-host-probe").string(); }

// Every test ends the processes it started: hosts first with SIGTERM (so
// they reap their panes), then anything left with SIGKILL.
class HostE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    remember_host();
    for (pid_t pid : hosts_) {
      if (!proc_util::ended(pid)) ::kill(pid, SIGTERM);
    }
    for (pid_t pid : hosts_) {
      proc_util::eventually([&] { return proc_util::ended(pid); }, 3000ms);
      ::kill(pid, SIGKILL);
    }
    for (pid_t pid : started_) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      wait_exit(pid, 2000ms);
    }
  }

  pid_t start(const std::vector<std::string>& args, const std::string& name,
              const std::vector<std::string>& env = {}, const std::optional<fs::path>& in = std::nullopt) {
    pid_t pid = launch(args, out(name), env, in);
    started_.push_back(pid);
    return pid;
  }

  // Panes spawned from here on start this build's host; the spawn is a
  // long sleeper in the sandbox.
  static backend::process::PtySpawn start_own_hosts_for_sleepers() {
    client::StartOptions opts;
    opts.exe = test_support::wendrix_exe();
    opts.grace_seconds = 30;
    client::set_start_options(opts);
    backend::process::PtySpawn spawn;
    spawn.argv = {"/bin/sleep", "300"};
    spawn.cwd = test_support::sandbox().string();
    return spawn;
  }

  pid_t start_host(const std::string& sock, const std::string& token, int grace, const std::string& log = "host") {
    pid_t pid = start({test_support::wendrix_exe().string(), "--pty-host", sock, "--pty-host-install", "e2e",
                       "--pty-host-grace", std::to_string(grace)},
                      log, {"WENDRIX_PTY_HOST_TOKEN=" + token});
    hosts_.push_back(pid);
    EXPECT_TRUE(proc_util::eventually([&] { return fs::exists(sock); }, 5000ms));
    return pid;
  }

  // Drives the host with the probe tool; returns its output.
  std::string probe(const std::string& sock, const std::string& token, const std::string& script,
                    std::chrono::milliseconds limit = 20s) {
    auto in = test_support::sandbox() / ("script-" + std::to_string(probes_));
    test_support::write_file(in, script);
    std::string name = "probe-" + std::to_string(probes_++);
    pid_t pid = start({probe_exe(), sock}, name, {"WENDRIX_PTY_HOST_TOKEN=" + token}, in);
    EXPECT_TRUE(wait_exit(pid, limit)) << text_of(out(name));
    return text_of(out(name));
  }

  std::optional<pid_t> remember_host() {
    auto d = descriptor::read(descriptor::descriptor_path());
    if (!d || d->host_pid == 0) return std::nullopt;
    pid_t pid = static_cast<pid_t>(d->host_pid);
    if (std::find(hosts_.begin(), hosts_.end(), pid) == hosts_.end()) hosts_.push_back(pid);
    return pid;
  }

  fs::path out(const std::string& name) { return test_support::sandbox() / (name + ".out"); }

  std::string socket_path(const std::string& name) {
    return transport::Endpoint::for_host("e2e-" + std::to_string(::getpid()) + "-" + name).path;
  }

  std::vector<pid_t> hosts_;
  std::vector<pid_t> started_;
  int probes_ = 0;
};

std::vector<long> ticks(const std::string& text) {
  std::vector<long> out;
  std::regex re("tick-([0-9]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(std::stol((*it)[1]));
  return out;
}

}  // namespace

TEST_F(HostE2E, SurvivingPaneIsAdoptedWithReplayAndLiveOutput) {
  std::string app = test_support::fake_exe("pty_app").string();
  std::string wendrix = test_support::wendrix_exe().string();
  pid_t a = start({app, "start", wendrix, "30", "agent1", "always", "/bin/sh", "-c",
                   "i=0; while true; do echo tick-$i; i=$((i+1)); sleep 0.05; done"},
                  "app-a");
  ASSERT_TRUE(wait_for_text(out("app-a"), "tick-5")) << text_of(out("app-a"));
  EXPECT_NE(text_of(out("app-a")).find("pane pane-agent1 hosted"), std::string::npos);
  auto host_pid = remember_host();
  ASSERT_TRUE(host_pid);
  ::kill(a, SIGKILL);
  ASSERT_TRUE(wait_exit(a, 3000ms));
  auto seen_by_a = ticks(text_of(out("app-a")));
  ASSERT_FALSE(seen_by_a.empty());

  pid_t b = start({app, "adopt", wendrix, "agent1", "1500"}, "app-b");
  ASSERT_TRUE(wait_for_text(out("app-b"), "[done]", 20s)) << text_of(out("app-b"));
  std::string got = text_of(out("app-b"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex("replay ([0-9]+)"))) << got;
  EXPECT_GT(std::stoul(m[1]), 0u);
  auto seen_by_b = ticks(got);
  ASSERT_FALSE(seen_by_b.empty());
  // The replay holds what A saw, from the very first line on (a live line
  // may come just before the replay)...
  EXPECT_EQ(*std::min_element(seen_by_b.begin(), seen_by_b.end()), 0);
  EXPECT_NE(got.find("tick-" + std::to_string(seen_by_a.back()) + "\r\n"), std::string::npos);
  // ...and live output continues past it.
  EXPECT_GT(seen_by_b.back(), seen_by_a.back() + 5);
  EXPECT_EQ(wait_exit(b, 5000ms), 0);
  // B released the pane; with nothing left the host goes away.
  EXPECT_TRUE(proc_util::eventually([&] { return proc_util::ended(*host_pid); }, 5000ms));
}

TEST_F(HostE2E, HostExitsAfterItsGraceAndRemovesItsSocket) {
  std::string sock = socket_path("grace");
  pid_t host = start_host(sock, "tok", 1);
  EXPECT_EQ(wait_exit(host, 5000ms), 0);
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_NE(text_of(out("host")).find("pty host exiting: nobody came back within the grace"), std::string::npos);
}

TEST_F(HostE2E, SigtermReapsTheChildren) {
  std::string sock = socket_path("term");
  pid_t host = start_host(sock, "tok", 60);
  std::string got = probe(sock, "tok", "hello\nspawn p1 a1 /bin/sleep 300\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex("\"child_pid\":([0-9]+)"))) << got;
  pid_t child = std::stoi(m[1]);
  ASSERT_FALSE(proc_util::ended(child));  // an armed pane outlives its app
  ::kill(host, SIGTERM);
  EXPECT_EQ(wait_exit(host, 5000ms), 0);
  EXPECT_TRUE(proc_util::eventually([&] { return proc_util::ended(child); }, 3000ms));
  EXPECT_FALSE(fs::exists(sock));
}

TEST_F(HostE2E, WrongTokenIsRefused) {
  std::string sock = socket_path("token");
  start_host(sock, "right", 60);
  auto wrong = client::HostClient::connect(transport::Endpoint{sock}, "wrong", 5000ms);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "the host closed the connection");
  EXPECT_TRUE(wait_for_text(out("host"), "pty host is closing the connection: reason=the token did not match the descriptor"));
  auto right = client::HostClient::connect(transport::Endpoint{sock}, "right", 5000ms);
  ASSERT_TRUE(right) << right.error().display();
  EXPECT_EQ(right->client->install_id(), "e2e");
  right->client->quit();
}

TEST_F(HostE2E, FailedSpawnAnswersThatPaneAloneAndLastOutputComesFirst) {
  std::string sock = socket_path("spawn");
  start_host(sock, "tok", 60);
  std::string got = probe(sock, "tok",
                          "hello\n"
                          "spawn p1 a1 /bin/cat\n"
                          "spawn p2 a1 /nonexistent/program\n"
                          "expect PaneDown {\"pane_id\":\"p2\",\"reason\":\"the child could not be spawned\n"
                          "input p1 still-here\\n\n"
                          "expect Data p1 still-here\n"
                          "spawn p3 a1 /usr/bin/printf last-words\n"
                          "expect PaneDown {\"pane_id\":\"p3\"\n"
                          "ping\n"
                          "expect Pong\n"
                          "quit\n");
  EXPECT_EQ(got.find("! expected"), std::string::npos) << got;
  EXPECT_GT(got.find("closed"), got.find("Pong")) << got;  // only the quit ends it
  auto words = got.find("Data p3 last-words");
  ASSERT_NE(words, std::string::npos) << got;
  EXPECT_LT(words, got.find("PaneDown {\"pane_id\":\"p3\",\"reason\":\"the child exited\"}"));
}

TEST_F(HostE2E, OversizedReplayKeepsTheConnection) {
  std::string sock = socket_path("replay");
  start_host(sock, "tok", 60);
  std::string got = probe(sock, "tok",
                          "hello\n"
                          "spawn big a1 /bin/sh -c "
                          "yes\\x20abcdefg|head\\x20-c\\x209000000;sleep\\x200.5;echo\\x20DONE-MARK;sleep\\x2060\n"
                          "expect Data big DONE-MARK\n"
                          "attach big\n"
                          "ping\n"
                          "expect Pong\n"
                          "kill big\n",
                          40s);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex("AttachAck .*\"replay_bytes\":([0-9]+)"))) << got.substr(0, 2000);
  std::uint64_t replay = std::stoull(m[1]);
  EXPECT_GT(replay, 9000000u);
  // The replay came in frames within the ceiling, and the connection lived on.
  auto ack = got.find("AttachAck");
  std::regex data_re("Data big \\[([0-9]+) bytes\\]");
  std::string after = got.substr(ack);
  std::uint64_t total = 0;
  int frames = 0;
  for (auto it = std::sregex_iterator(after.begin(), after.end(), data_re); it != std::sregex_iterator(); ++it) {
    std::uint64_t n = std::stoull((*it)[1]);
    EXPECT_LE(n + 4, frame::MAX_PAYLOAD);
    if (total < replay) {
      total += n;
      ++frames;
    }
  }
  EXPECT_EQ(total, replay);
  EXPECT_GE(frames, 2);
  EXPECT_NE(got.find("Pong"), std::string::npos);
  EXPECT_EQ(got.find("closed"), std::string::npos);
}

TEST_F(HostE2E, StaleDescriptorSignalsNothing) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::string app = test_support::fake_exe("pty_app").string();
  // A recorded pid that is this test process, running the recorded program,
  // and then one that is the discovering app itself.
  struct Case {
    std::string exe;
    std::vector<std::string> extra;
  } cases[] = {{std::string(buf, static_cast<std::size_t>(n)), {}}, {app, {"self"}}};
  int i = 0;
  for (const auto& c : cases) {
    descriptor::HostDescriptor d{socket_path("gone"), "tok", client::install_id(),
                                 static_cast<std::uint32_t>(::getpid()), c.exe};
    ASSERT_TRUE(descriptor::write(descriptor::descriptor_path(), d));
    std::vector<std::string> args{app, "discover", "200"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string name = "discover-" + std::to_string(i++);
    pid_t p = start(args, name);
    EXPECT_EQ(wait_exit(p, 10s), 0);
    std::string got = text_of(out(name));
    EXPECT_NE(got.find("the recorded pty host did not answer"), std::string::npos) << got;
    EXPECT_NE(got.find("the recorded host pid is not running our executable; killing nothing"), std::string::npos)
        << got;
    EXPECT_NE(got.find("alive"), std::string::npos);
    EXPECT_FALSE(fs::exists(descriptor::descriptor_path()));
  }
}

// A host recorded by an earlier run whose socket is gone, or is there with
// nobody listening, is an answer at once: discovery ends long before the
// join time (10 s here) and reaps the descriptor.
TEST_F(HostE2E, MissingOrRefusedSocketEndsDiscoveryAtOnce) {
  const std::string app = test_support::fake_exe("pty_app").string();
  const std::string refused = socket_path("refused");
  {
    // Bound but never listening: connecting is refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", refused.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  int i = 0;
  for (const std::string& endpoint : {socket_path("gone"), refused}) {
    descriptor::HostDescriptor d{endpoint, "tok", client::install_id(), 1, "/nonexistent/wendrix"};
    ASSERT_TRUE(descriptor::write(descriptor::descriptor_path(), d));
    const std::string name = "stale-" + std::to_string(i++);
    const auto began = std::chrono::steady_clock::now();
    pid_t p = start({app, "discover", "10000"}, name);
    EXPECT_EQ(wait_exit(p, 20s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << endpoint;
    const std::string got = text_of(out(name));
    EXPECT_NE(got.find("the recorded pty host did not answer"), std::string::npos) << got;
    EXPECT_NE(got.find("discovered no"), std::string::npos) << got;
    EXPECT_FALSE(fs::exists(descriptor::descriptor_path()));
  }
}

TEST_F(HostE2E, LostConnectionIsReestablishedOnTheNextNeed) {
  const backend::process::PtySpawn spawn = start_own_hosts_for_sleepers();
  auto first = client::spawn_for_pane("p1", "a1", "g", spawn, policy::SurvivalPolicy::Online, [] {});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->hosted());
  auto host1 = remember_host();
  ASSERT_TRUE(host1);
  ::kill(*host1, SIGTERM);
  ASSERT_TRUE(proc_util::eventually([&] { return first->has_exited(); }, 5000ms));
  auto second = client::spawn_for_pane("p2", "a1", "g", spawn, policy::SurvivalPolicy::Online, [] {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->hosted());
  auto host2 = remember_host();
  ASSERT_TRUE(host2);
  EXPECT_NE(*host1, *host2);
  EXPECT_FALSE(second->has_exited());
}

TEST(HostJoin, ProtocolMismatchAndBusyGiveTheirTexts) {
  struct Case {
    Kind kind;
    std::string payload;
    std::string text;
  } cases[] = {
      {Kind::HelloAck, R"({"protocol":2,"host_pid":1,"install_id":"x","panes":[]})",
       "it speaks protocol 2 and this build speaks 1"},
      {Kind::Busy, "not json", "another app (pid 0) owns it"},
      {Kind::Busy, R"({"owner_pid":77})", "another app (pid 77) owns it"},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto ep = transport::Endpoint::for_host("join-" + std::to_string(::getpid()) + "-" + std::to_string(i++));
    auto listener = transport::imp::Listener::bind(ep);
    ASSERT_TRUE(listener);
    std::thread fake([&] {
      auto conn = listener->accept();
      ASSERT_TRUE(conn);
      auto hello = frame::read_frame(*conn);
      ASSERT_TRUE(hello);
      EXPECT_EQ(hello->kind, Kind::Hello);
      ASSERT_TRUE(frame::write_frame(*conn, c.kind, c.payload));
      char byte;
      (void)conn->read_exact(&byte, 1);  // until the client hangs up
    });
    auto joined = client::HostClient::connect(ep, "tok", 3000ms);
    fake.join();
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().display(), c.text);
  }
}

TEST(HostState, DisarmIsRefusedRightAfterOutput) {
  auto now = std::chrono::steady_clock::now();
  server::Host host(server::HostConfig{"unused", "tok", "i"}, [&] { return now; });
  bool handshaken = false;
  server::Released released;
  auto hello = host.handle(frame::Frame{Kind::Hello, 0, sjson::to_text(Hello{1, "tok", 5})}, handshaken, released);
  ASSERT_TRUE(handshaken);
  SpawnRequest req{"p", "a", "g", {"/bin/sh", "-c", "echo out; sleep 30"}, "/", false, {}, 80, 24};
  auto spawned = host.handle(frame::Frame{Kind::Spawn, 3, sjson::to_text(req)}, handshaken, released);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].kind, Kind::SpawnAck);
  ASSERT_TRUE(proc_util::eventually([&] {
    auto pass = host.pump_pass(released);
    return pass.had_data;
  }));
  auto disarm = [&] {
    auto r = host.handle(frame::Frame{Kind::Disarm, 12, sjson::to_text(ArmRequest{"p", true})}, handshaken, released);
    EXPECT_EQ(r.size(), 1u);
    return r.at(0).payload;
  };
  now += 10s;
  EXPECT_EQ(disarm(), R"({"pane_id":"p","armed":true})");
  now += 21s;
  EXPECT_EQ(disarm(), R"({"pane_id":"p","armed":false})");
  // Another app is busy-refused while this one owns the host.
  auto other = host.handle(frame::Frame{Kind::Hello, 0, sjson::to_text(Hello{1, "tok", 6})}, handshaken, released);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0].payload, R"({"owner_pid":5})");
  EXPECT_EQ(other[1].reason, "another app already owns this host");
  // The disarmed pane ends with the connection.
  EXPECT_TRUE(host.connection_end(released));
  EXPECT_EQ(released.size(), 1u);
}

TEST_F(HostE2E, AppLeavingWithEveryPaneDisarmedEndsTheHost) {
  std::string sock = socket_path("disarmed");
  pid_t host = start_host(sock, "tok", 60);
  std::string got = probe(sock, "tok",
                          "hello\n"
                          "spawn p1 a1 /bin/sleep 300\n"
                          "disarm p1\n"
                          "expect ArmAck {\"pane_id\":\"p1\",\"armed\":false}\n");
  EXPECT_EQ(got.find("! expected"), std::string::npos) << got;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex("\"child_pid\":([0-9]+)"))) << got;
  pid_t child = std::stoi(m[1]);
  EXPECT_EQ(wait_exit(host, 5000ms), 0);
  EXPECT_TRUE(proc_util::eventually([&] { return proc_util::ended(child); }, 3000ms));
  EXPECT_NE(text_of(out("host")).find("pty host exiting: the app is gone and no pane is armed"), std::string::npos);
}

// A fake host end: the handshake answered, then frames as a test wants them.
TEST(HostJoin, OutputIsAcknowledgedEvery64KiBFromTheAnnouncedOffset) {
  auto ep = transport::Endpoint::for_host("ack-" + std::to_string(::getpid()));
  auto listener = transport::imp::Listener::bind(ep);
  ASSERT_TRUE(listener);
  std::optional<transport::imp::Connection> host_end;
  std::thread accept([&] {
    auto conn = listener->accept();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(frame::read_frame(*conn));
    ASSERT_TRUE(frame::write_json(*conn, Kind::HelloAck, HelloAck{1, 9, "i", {}}));
    host_end = std::move(*conn);
  });
  auto joined = client::HostClient::connect(ep, "tok", 3000ms);
  accept.join();
  ASSERT_TRUE(joined) << joined.error().display();
  auto& shared = *joined->client->shared();
  auto [sink, output] = pty_flow::output_channel();
  {
    client::PaneRoute route;
    route.sink = std::make_shared<pty_flow::PtySink>(std::move(sink));
    route.input_error = std::make_shared<client::ErrorSlot>();
    route.alive = std::make_shared<std::atomic<bool>>(true);
    route.armed = std::make_shared<std::atomic<bool>>(true);
    route.notify = std::make_shared<client::NotifySlot>([] {});
    std::lock_guard lock(shared.routes_mu);
    shared.routes["p"] = std::move(route);
  }
  auto& conn = *host_end;
  ASSERT_TRUE(frame::write_json(conn, Kind::AttachAck, PaneReady{"p", 1, 80, 24, 0, 5'000'000}));
  ASSERT_TRUE(frame::write_json(conn, Kind::AttachAck, PaneReady{"p", 1, 80, 24, 0, 1'000}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame::write_frame(conn, Kind::Data, addressed("p", std::string(30000, 'o'))));
  auto ack = frame::read_frame(conn);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->kind, Kind::Ack);
  EXPECT_EQ(ack->payload, R"({"pane_id":"p","delivered":5090000})");
  std::size_t got = 0;
  while (got < 90000) {
    auto piece = output.recv_for(2000ms);
    ASSERT_TRUE(piece);
    got += piece->size();
  }
  // The host going away marks the pane down and ends its output.
  host_end.reset();
  EXPECT_TRUE(proc_util::eventually([&] { return !joined->client->usable(); }));
  std::lock_guard lock(shared.routes_mu);
  EXPECT_FALSE(shared.routes["p"].alive->load());
}

TEST_F(HostE2E, HostOfAnotherProtocolIsLeftAloneUntilStopped) {
  auto ep = transport::Endpoint::for_host("skew-" + std::to_string(::getpid()));
  auto listener = transport::imp::Listener::bind(ep);
  ASSERT_TRUE(listener);
  std::vector<std::string> heard;
  std::thread fake([&] {
    // The discovery's join, then the stop's Hello and Quit.
    for (int round = 0; round < 2; ++round) {
      auto conn = listener->accept();
      ASSERT_TRUE(conn);
      for (;;) {
        auto f = frame::read_frame(*conn);
        if (!f) break;
        heard.push_back(std::string(kind_name(*f->kind)) + (round == 1 ? "@stop" : ""));
        if (f->kind == Kind::Hello && round == 0)
          ASSERT_TRUE(frame::write_json(*conn, Kind::HelloAck, HelloAck{2, 1, client::install_id(), {}}));
      }
    }
  });
  descriptor::HostDescriptor d{ep.path, "tok", client::install_id(), 1, "/nonexistent/wendrix"};
  ASSERT_TRUE(descriptor::write(descriptor::descriptor_path(), d));
  pid_t p = start({test_support::fake_exe("pty_app").string(), "discover", "3000", "stop"}, "skew");
  EXPECT_EQ(wait_exit(p, 15s), 0);
  fake.join();
  std::string got = text_of(out("skew"));
  EXPECT_NE(got.find("a pty host is running that this build cannot join; leaving it alone "
                     "failure=it speaks protocol 2 and this build speaks 1"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("skewed " + ep.path + " 2"), std::string::npos) << got;
  EXPECT_NE(got.find("stopped\n"), std::string::npos) << got;
  EXPECT_NE(got.find("second stop: there is no unreachable host to stop"), std::string::npos) << got;
  EXPECT_EQ(heard, (std::vector<std::string>{"Hello", "Hello@stop", "Quit@stop"}));
  EXPECT_FALSE(fs::exists(descriptor::descriptor_path()));
}

TEST_F(HostE2E, HandoverDetachesArmedPanesAndKillsTheRest) {
  const backend::process::PtySpawn spawn = start_own_hosts_for_sleepers();
  std::optional<backend::process::PtyProc> kept, dropped;
  {
    auto k = client::spawn_for_pane("kept", "a1", "g", spawn, policy::SurvivalPolicy::Online, [] {});
    auto d = client::spawn_for_pane("dropped", "a2", "g", spawn, policy::SurvivalPolicy::Working, [] {});
    ASSERT_TRUE(k && d);
    kept.emplace(std::move(*k));
    dropped.emplace(std::move(*d));
  }
  ASSERT_TRUE(kept->hosted() && dropped->hosted());
  remember_host();
  // The working pane was disarmed (it never printed anything).
  ASSERT_TRUE(proc_util::eventually([&] { return !dropped->hosted()->armed(); }));
  pid_t kept_child = static_cast<pid_t>(*kept->child_pid());
  pid_t dropped_child = static_cast<pid_t>(*dropped->child_pid());
  client::begin_handover();
  kept.reset();
  dropped.reset();
  client::finish_writes_on_exit();
  EXPECT_TRUE(proc_util::eventually([&] { return proc_util::ended(dropped_child); }, 3000ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(proc_util::ended(kept_child));
}
