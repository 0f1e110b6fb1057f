#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "backend/pty_host.hpp"
#include "backend/pty_host/client.hpp"
#include "backend/pty_host/descriptor.hpp"
#include "backend/pty_host/frame.hpp"
#include "backend/pty_host/identity.hpp"
#include "backend/pty_host/policy.hpp"
#include "backend/pty_host/ring.hpp"
#include "backend/pty_host/transport.hpp"
#include "support/env.hpp"

using namespace backend::pty_host;
using namespace std::chrono_literals;
using transport::imp::Connection;

namespace {

std::pair<Connection, Connection> socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {Connection(fds[0]), Connection(fds[1])};
}

std::string header(std::uint8_t kind, std::uint32_t len) {
  std::string h(1, static_cast<char>(kind));
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  return h;
}

}  // namespace

TEST(Frame, PayloadCeilingHoldsAtTheExactBoundary) {
  auto [a, b] = socket_pair();
  std::string exact(frame::MAX_PAYLOAD, 'x');
  std::thread writer([&, &a = a] { ASSERT_TRUE(frame::write_frame(a, Kind::Data, exact)); });
  auto got = frame::read_frame(b);
  writer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, Kind::Data);
  EXPECT_EQ(got->payload.size(), frame::MAX_PAYLOAD);

  auto refused = frame::write_frame(a, Kind::Data, std::string(frame::MAX_PAYLOAD + 1, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "frame of 8388609 bytes exceeds the 8388608 ceiling");
  // Nothing reached the wire: the next frame reads normally.
  ASSERT_TRUE(frame::write_frame(a, Kind::Quit, ""));
  auto next = frame::read_frame(b);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind, Kind::Quit);
  EXPECT_TRUE(next->payload.empty());
}

TEST(Frame, OversizedHeaderFailsBeforeThePayload) {
  auto [a, b] = socket_pair();
  ASSERT_TRUE(a.write_all(header(7, frame::MAX_PAYLOAD + 1)));
  auto got = frame::read_frame(b);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "frame of 8388609 bytes exceeds the 8388608 ceiling");
}

TEST(Frame, ClientQueueRefusesAboveTheCeiling) {
  auto [a, b] = socket_pair();
  auto writer = backend::pty_writer::PtyWriter::with_limits(
      std::make_unique<backend::pty_writer::FdDestination>(a.release()), [] {}, 32 * 1024 * 1024, 16, false);
  ASSERT_TRUE(writer);
  auto refused = client::queue_frame(*writer, Kind::Input, std::string(frame::MAX_PAYLOAD + 1, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "frame of 8388609 bytes exceeds the 8388608 ceiling");
  ASSERT_TRUE(client::queue_frame(*writer, Kind::Input, std::string(frame::MAX_PAYLOAD, 'y')));
  auto got = frame::read_frame(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload.size(), frame::MAX_PAYLOAD);
}

TEST(Frame, ClosedPeerAndUnknownKinds) {
  {
    auto [a, b] = socket_pair();
    ASSERT_TRUE(a.write_all(header(7, 10).substr(0, 3)));
    a = Connection();
    auto got = frame::read_frame(b);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "the peer closed the connection");
  }
  {
    auto [a, b] = socket_pair();
    ASSERT_TRUE(a.write_all(header(7, 10) + "abc"));
    a = Connection();
    auto got = frame::read_frame(b);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().closed());
  }
  auto [a, b] = socket_pair();
  ASSERT_TRUE(a.write_all(header(255, 10) + std::string(10, 'z') + header(18, 0)));
  auto unknown = frame::read_frame(b);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->kind);
  EXPECT_EQ(unknown->payload.size(), 10u);
  auto pong = frame::read_frame(b);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->kind, Kind::Pong);
}

TEST(Frame, ParseErrorsNameTheKind) {
  frame::Frame f{Kind::Resize, 9, "not json"};
  auto r = frame::parse_json<ResizeRequest>(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("parse Some(Resize): ", 0), 0u) << r.error().text;
  frame::Frame none{std::nullopt, 30, "{}"};
  EXPECT_EQ(frame::parse_json<PaneRef>(none).error().text.rfind("parse None: ", 0), 0u);
}

TEST(Messages, ReadersFollowTheFieldRules) {
  auto ready = sjson::from_text<PaneReady>(R"({"pane_id":"p","spawn_cols":80,"spawn_rows":24})");
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->child_pid);
  EXPECT_EQ(ready->replay_bytes, 0u);
  EXPECT_EQ(ready->stream_offset, 0u);
  EXPECT_FALSE(sjson::from_text<PaneReady>(R"({"pane_id":"p","spawn_rows":24})"));

  std::string spawn =
      R"({"pane_id":"p","agent_id":"a","session_generation":"g","argv":["sh"],"cwd":"/","inherit_parent_env":true,"env":[["A","1"]],"cols":80,"rows":24)";
  auto ok = sjson::from_text<SpawnRequest>(spawn + R"(,"extra":1} )" "\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->env.at(0), std::make_pair(std::string("A"), std::string("1")));
  auto big = spawn;
  big.replace(big.find("\"cols\":80"), 9, "\"cols\":70000");
  EXPECT_FALSE(sjson::from_text<SpawnRequest>(big + "}"));
  auto no_env = spawn;
  const std::string env_field = R"(,"env":[["A","1"]])";
  no_env.replace(no_env.find(env_field), env_field.size(), "");
  EXPECT_EQ(sjson::from_text<SpawnRequest>(no_env + "}").error().message, "missing field `env`");
  EXPECT_FALSE(sjson::from_text<SpawnRequest>(spawn + R"(,"cols":80})"));
  EXPECT_FALSE(sjson::from_text<SpawnRequest>(spawn + "} x"));

  EXPECT_EQ(sjson::to_text(ArmRequest{"p", true}), R"({"pane_id":"p","armed":true})");
  EXPECT_EQ(sjson::to_text(Hello{1, "t", 7}), R"({"protocol":1,"token":"t","app_pid":7})");
}

TEST(Messages, AddressedPayloads) {
  std::string data = addressed("pane", std::string("a\0b", 3));
  auto split = split_addressed(data);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->pane_id, "pane");
  EXPECT_EQ(split->bytes, std::string_view("a\0b", 3));
  auto empty_id = split_addressed(std::string("\0xy", 3));
  ASSERT_TRUE(empty_id);
  EXPECT_EQ(empty_id->pane_id, "");
  EXPECT_FALSE(split_addressed("no zero byte"));
  EXPECT_FALSE(split_addressed(std::string("\xff\0x", 3)));
}

TEST(Ring, ChunksRememberWhetherTheyStartClean) {
  struct Case {
    std::string first, second;
    bool second_clean;
  } cases[] = {
      {"\x1b[3", "1m", false},
      {"\x1b]0;title\x07", "a", true},
      {"\xe2", "\x82\xac", false},
      {"\x1bP data \x1bX", "still open", false},
      {"\x1bP data \x1b\\", "x", true},
      {"\x1b(", "B", false},
      {"plain", "text", true},
  };
  for (const auto& c : cases) {
    ring::PaneBuffer b;
    b.append(c.first);
    b.append(c.second);
    ASSERT_EQ(b.chunks().size(), 2u);
    EXPECT_TRUE(b.chunks()[0].clean);
    EXPECT_EQ(b.chunks()[1].clean, c.second_clean) << c.first;
    EXPECT_EQ(b.chunks()[1].start, c.first.size());
  }
  ring::PaneBuffer b;
  b.append("");
  EXPECT_TRUE(b.chunks().empty());
  EXPECT_EQ(b.replay(), "");
  EXPECT_EQ(b.replay_offset(), 0u);
}

TEST(Ring, AcknowledgeTrimsToTheCleanTail) {
  ring::PaneBuffer b;
  for (int i = 0; i < 16; ++i) b.append(std::string(65536, 'a'));
  b.acknowledge(5'000'000);
  EXPECT_EQ(b.acked(), b.total());
  EXPECT_EQ(b.replay_offset(), 786432u);
  EXPECT_EQ(b.replay().size(), 262144u);
  b.acknowledge(10);
  EXPECT_EQ(b.acked(), b.total());

  // An unclean chunk at the boundary keeps the one before it.
  ring::PaneBuffer u;
  for (int i = 0; i < 16; ++i) u.append(i == 11 ? std::string(65535, 'a') + "\x1b" : std::string(65536, 'a'));
  u.acknowledge(u.total());
  EXPECT_EQ(u.replay_offset(), 720896u);

  ring::PaneBuffer one;
  one.append(std::string(1'000'000, 'a'));
  one.acknowledge(1'000'000);
  EXPECT_EQ(one.chunks().size(), 1u);
  EXPECT_EQ(one.unacknowledged(), 0u);
}

TEST(Policy, ParseAcceptsExactlyTheKnownWords) {
  using policy::SurvivalPolicy;
  struct Case {
    const char* text;
    SurvivalPolicy want;
  } cases[] = {{" While-Working ", SurvivalPolicy::Working}, {"working", SurvivalPolicy::Working},
               {"ALWAYS", SurvivalPolicy::Online},          {"always-online", SurvivalPolicy::Online},
               {"online", SurvivalPolicy::Online},          {"always online", SurvivalPolicy::Off},
               {"", SurvivalPolicy::Off},                   {"off", SurvivalPolicy::Off}};
  for (const auto& c : cases) EXPECT_EQ(policy::parse(c.text), c.want) << c.text;
  EXPECT_EQ(policy::label(SurvivalPolicy::Working), "While working");
}

TEST(Transport, EndpointFolderAndSocketArePrivate) {
  EXPECT_EQ(transport::Endpoint::for_host("x").path, "/tmp/wendrix-" + std::to_string(::getuid()) + "/x.sock");
  std::string dir = transport::socket_dir();
  ::mkdir(dir.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  auto ep = transport::Endpoint::for_host("wire-test-" + std::to_string(::getpid()));
  test_support::write_file(ep.path, "stale");
  {
    auto l = transport::imp::Listener::bind(ep);
    ASSERT_TRUE(l) << l.error().message();
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(ep.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto c = transport::imp::connect(ep, 0ms);
    EXPECT_TRUE(c);
  }
  EXPECT_FALSE(std::filesystem::exists(ep.path));
  auto start = std::chrono::steady_clock::now();
  auto gone = transport::imp::connect(ep, 0ms);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), std::errc::no_such_file_or_directory);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15ms);
}

TEST(Transport, SymlinkedOrForeignFolderIsRefused) {
  auto target = test_support::sandbox() / "elsewhere";
  std::filesystem::create_directories(target);
  auto link = test_support::sandbox() / "link";
  std::filesystem::create_directory_symlink(target, link);
  auto r = transport::ensure_private_dir(link.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(transport::check_private_dir(link.string()).error(), std::errc::too_many_symbolic_link_levels);
  ::chmod(target.c_str(), 0755);
  EXPECT_EQ(transport::check_private_dir(target.string()).error(), std::errc::permission_denied);
  ::chmod(target.c_str(), 0700);
  EXPECT_TRUE(transport::check_private_dir(target.string()));
  if (::getuid() == 0) {
    auto foreign = test_support::sandbox() / "foreign";
    std::filesystem::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    auto f = transport::ensure_private_dir(foreign.string());
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), std::errc::permission_denied);
  }
}

TEST(Descriptor, WritesTheExactFormAndReadsStrictly) {
  auto path = test_support::sandbox() / "d" / "pty-host.json";
  descriptor::HostDescriptor d{"/tmp/s.sock", "tok", "/data", 42, "/bin/wendrix"};
  ASSERT_TRUE(descriptor::write(path, d));
  EXPECT_EQ(test_support::read_file(path),
            "{\n  \"endpoint\": \"/tmp/s.sock\",\n  \"token\": \"tok\",\n  \"install_id\": \"/data\",\n"
            "  \"host_pid\": 42,\n  \"host_exe\": \"/bin/wendrix\"\n}");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  EXPECT_EQ(descriptor::read(path), d);

  std::string base = R"("endpoint":"e","token":"t","install_id":"i","host_exe":"x")";
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {"{" + base + R"(,"host_pid":1,"more":true} )" "\n\t", true},
      {R"({"endpoint":"e","token":"t","install_id":"i","host_pid":1})", false},
      {"{" + base + R"(,"host_pid":-1})", false},
      {"{" + base + R"(,"host_pid":4294967296})", false},
      {"{" + base + R"(,"host_pid":4294967295})", true},
      {"{" + base + R"(,"host_pid":1} x)", false},
      {"{" + base + R"(,"host_pid":1,"token":"u"})", false},
  };
  for (const auto& c : cases) {
    test_support::write_file(path, c.text);
    EXPECT_EQ(descriptor::read(path).has_value(), c.readable) << c.text;
  }
}

TEST(Identity, ExecutableChecks) {
  EXPECT_TRUE(identity::same_executable("/Opt/Wendrix/wendrix", "\\opt\\wendrix\\WENDRIX"));
  EXPECT_FALSE(identity::same_executable("/opt/a", "/opt/b"));
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::string self(buf, static_cast<std::size_t>(n));
  EXPECT_TRUE(identity::pid_is_our_exe(static_cast<std::uint32_t>(::getpid()), self));
  EXPECT_FALSE(identity::pid_is_our_exe(0, self));
  EXPECT_FALSE(identity::pid_is_our_exe(static_cast<std::uint32_t>(::getpid()), ""));
  EXPECT_FALSE(identity::pid_is_our_exe(static_cast<std::uint32_t>(::getpid()), "/usr/bin/other"));
  // This very process is never taken for a host, whatever it runs.
  EXPECT_FALSE(identity::pid_is_our_host(static_cast<std::uint32_t>(::getpid()), self));
  EXPECT_FALSE(identity::pid_is_our_host(1, "/sbin/init"));
}
