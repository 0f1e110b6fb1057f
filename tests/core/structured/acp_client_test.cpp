// The protocol client against the fake adapter on real pipes.
#include <utility>

#include "structured/acp_client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "backend/process.hpp"
#include "proc/backend/proc_util.hpp"
#include "structured/acp_guard.hpp"
#include "support/env.hpp"

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;
using structured::acp::Client;
using structured::acp::RpcError;
using structured::acp::RpcResult;

namespace {

struct Adapter {
  backend::process::PipedChild child;
  std::shared_ptr<Client> client;
  std::filesystem::path log;
};

Adapter start(asio::io_context& io, Json scenario) {
  const auto dir = test_support::sandbox();
  const auto log = dir / "received.log";
  scenario["log"] = log.string();
  test_support::write_file(dir / "scenario.json", scenario.dump());
  auto child = backend::process::spawn_piped(backend::process::PipedSpawn{
      {test_support::fake_exe("acp_adapter").string(), (dir / "scenario.json").string()}, "", {}});
  EXPECT_TRUE(child) << child.error();
  structured::acp::drain_acp_stderr(asio::posix::stream_descriptor(io, child->take_stderr()), "test");
  auto guarded = structured::acp::validated_acp_stdout(asio::posix::stream_descriptor(io, child->take_stdout()), "test");
  auto client = Client::create(asio::posix::stream_descriptor(io, child->take_stdin()), std::move(guarded), "test");
  return Adapter{std::move(*child), std::move(client), log};
}

std::vector<Json> received(const std::filesystem::path& log) {
  std::vector<Json> out;
  std::ifstream lines(log);
  for (std::string l; std::getline(lines, l);) {
    Json m = Json::parse(l, nullptr, false);
    if (!m.is_discarded()) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

TEST(AcpClient, DeliversInOrderUnderAFloodOfStandardError) {
  asio::io_context io;
  auto a = start(io, Json{{"chatter", true}, {"stderrBytes", 4 << 20}});
  std::vector<std::string> seen;
  a.client->on_notification("session/update", [&](const Json& p) { seen.push_back("update " + p.value("sessionId", "")); });
  a.client->on_request("fs/read_text_file", [&](const Json& p) -> RpcResult {
    seen.push_back("read " + p.value("path", ""));
    return Json{{"content", "hello"}};
  });
  a.client->start();
  a.client->request("initialize", Json{{"protocolVersion", 1}}, [&](RpcResult r) {
    seen.push_back(r ? "answer initialize " + std::to_string((*r)["protocolVersion"].get<int>()) : "error");
  });
  a.client->request("session/new", Json{{"cwd", "/"}, {"mcpServers", Json::array()}}, [&](RpcResult r) {
    seen.push_back(r ? "answer session " + (*r)["sessionId"].get<std::string>() : "error");
    io.stop();
  });
  io.run_for(std::chrono::seconds(20));
  EXPECT_EQ(seen, (std::vector<std::string>{"update s-1", "read /x", "answer initialize 1", "update s-1", "read /x",
                                            "answer session s-1"}));
  // The adapter got our answers to its own requests (its ids start at 0, like ours).
  auto answers = [&] {
    int n = 0;
    for (const auto& m : received(a.log))
      if (m.contains("result") && m["result"] == Json{{"content", "hello"}} && m["id"] == 0) ++n;
    return n;
  };
  EXPECT_TRUE(proc_util::eventually([&] { return answers() == 2; })) << answers();
  a.child.terminate();
}

TEST(AcpClient, UnknownRequestsAreRefusedAndErrorsKeepTheirParts) {
  asio::io_context io;
  auto a = start(io, Json{{"chatter", true}, {"sessionNew", {{"error", {{"code", -32000}, {"message", "Authentication required"}, {"data", {{"why", "login"}}}}}}}});
  a.client->start();
  std::optional<RpcResult> result;
  a.client->request("session/new", Json{{"cwd", "/"}, {"mcpServers", Json::array()}}, [&](RpcResult r) {
    result = std::move(r);
    io.stop();
  });
  io.run_for(std::chrono::seconds(20));
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().code, -32000);
  EXPECT_EQ(result->error().message, "Authentication required");
  EXPECT_EQ(result->error().data, (Json{{"why", "login"}}));
  auto refused = [&] {
    for (const auto& m : received(a.log))
      if (m.contains("error") && m["error"]["code"] == -32601 && m["id"] == 0) return true;
    return false;
  };
  EXPECT_TRUE(proc_util::eventually(refused));
  a.child.terminate();
}

TEST(AcpClient, PendingRequestsFailWhenTheAdapterExits) {
  asio::io_context io;
  auto a = start(io, Json{{"exitOn", "initialize"}});
  a.client->start();
  std::optional<RpcResult> result;
  a.client->request("initialize", Json::object(), [&](RpcResult r) {
    result = std::move(r);
    io.stop();
  });
  io.run_for(std::chrono::seconds(20));
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().code, RpcError::kConnectionClosed);
}
