// The team MCP endpoint against the official MCP TypeScript SDK client
// (@modelcontextprotocol/sdk from npm, pinned, installed at test time into the
// sandbox), through its StreamableHTTPClientTransport with the bearer header,
// as agents reach it. Skipped, naming what is missing, without Node.js, npm or
// the registry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/engine_driver/unix.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/run.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace ed = backend::engine_driver;

constexpr const char* kSdk = "@modelcontextprotocol/sdk@1.32.2";

constexpr const char* kClient = R"JS(
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [port, token] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/team/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'wendrix-interop', version: '1.0.0' });
const out = {};
await client.connect(transport);
out.server = client.getServerVersion();
out.capabilities = client.getServerCapabilities();
out.instructions = client.getInstructions();
out.session = transport.sessionId ?? null;
const tools = await client.listTools();
out.tools = tools.tools.map((t) => t.name);
const who = await client.callTool({ name: 'whoami', arguments: {} });
out.whoami = who.content[0].text;
const mates = await client.callTool({ name: 'list_teammates', arguments: {} });
out.mates = mates.structuredContent;
try {
  await client.callTool({ name: 'heartbeat', arguments: { phase: 5 } });
  out.bad = null;
} catch (e) {
  out.bad = { code: e.code, message: e.message };
}
await client.close();
console.log(JSON.stringify(out));
)JS";

TEST(TeamMcpSdk, OfficialClientInitializesListsAndCalls) {
  const auto npm = ed::unix::which_unix("npm");
  const auto node = ed::unix::which_unix("node");
  if (!npm || !node)
    GTEST_SKIP() << "node or npm is not installed (Debian package nodejs): " << kSdk << " cannot be installed";
  const auto dir = test_support::sandbox() / "mcp-sdk";
  std::filesystem::create_directories(dir);
  const auto install = test_support::run_program(
      {*npm, "install", "--prefix", dir.string(), "--no-audit", "--no-fund", "--loglevel=error", kSdk}, {}, {},
      std::chrono::seconds(400));
  if (install.status != 0)
    GTEST_SKIP() << "the npm registry is not reachable, so " << kSdk << " cannot be installed: " << install.err;
  test_support::write_file(dir / "client.mjs", kClient);

  const std::string token(32, 'c');
  Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "Team"}}}}},
                {"agents",
                 {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ann"}, {"mcp_token", token}}},
                  {"b1", {{"id", "b1"}, {"workspace_id", "w1"}, {"name", "Bob"}, {"model", "opus"}}}}},
                {"goals", Json::object()},
                {"schedules", Json::object()},
                {"companion", Json::object()}};
  test_support::write_file(test_support::program_root() / "state.json", state.dump());
  test_support::Harness h;
  const auto run = test_support::run_program({*node, (dir / "client.mjs").string(), h["port"], token}, {}, {},
                                             std::chrono::seconds(60));
  ASSERT_EQ(run.status, 0) << run.err;
  const Json out = Json::parse(run.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << run.out;
  EXPECT_EQ(out["server"], (Json{{"name", "wendrix"}, {"version", "0.2.0"}}));
  EXPECT_EQ(out["capabilities"], (Json{{"tools", Json::object()}}));
  EXPECT_EQ(out["instructions"].get<std::string>().rfind("QUESTIONS: ", 0), 0u);
  EXPECT_TRUE(out["session"].is_null());
  EXPECT_EQ(out["tools"].size(), 24u);
  EXPECT_EQ(out["tools"][0], "append_board");
  EXPECT_EQ(out["whoami"], "Ann (a1)");
  ASSERT_EQ(out["mates"]["result"].size(), 1u);
  EXPECT_EQ(out["mates"]["result"][0]["name"], "Bob");
  EXPECT_EQ(out["bad"]["code"], -32602);
  EXPECT_NE(out["bad"]["message"].get<std::string>().find("failed to deserialize parameters: "), std::string::npos)
      << out["bad"];
  EXPECT_EQ(h.send_and_wait("quit"), 0);
}

}  // namespace
