// POST "/api/engines/{eid}/probe" and "/api/engines/{eid}/authenticate"
// through real HTTP against the core harness, with a custom profile whose
// adapter is the fake ACP adapter (or the official SDK's example agent).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/engine_driver/unix.hpp"
#include "core/engines/engine_catalog.hpp"
#include "support/env.hpp"
#include "support/harness.hpp"
#include "support/http_client.hpp"
#include "support/http_recorder.hpp"
#include "support/run.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace ec = core::engine_catalog;

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

const Json kLogin = {{"id", "login"}, {"name", "Log in"}, {"description", "Browser sign-in"}};

class EngineProbeRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_file(test_support::program_root() / "state.json",
                             Json{{"workspaces", Json::object()}, {"agents", Json::object()}}.dump());
    paths_ = *ec::EngineCatalogPaths::for_current_user();
  }

  fs::path dir() const { return test_support::sandbox(); }

  // The custom profile "custom:fake" running `program` with `arguments`.
  void profile(const std::string& program, const std::vector<std::string>& arguments, Json extra = Json::object()) {
    Json p = {{"key", "custom:fake"},
              {"displayName", "Fake"},
              {"protocol", "acp"},
              {"program", program},
              {"arguments", arguments},
              {"workingDirectory", {{"kind", "inherit"}}},
              {"verified", true},
              {"version", "1.2.3"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    test_support::write_file(paths_.custom_engines, Json{{"version", 1}, {"profiles", Json::array({p})}}.dump());
  }

  // The fake adapter with this scenario as the profile's program.
  void fake_profile(Json scenario, Json extra = Json::object()) {
    scenario["log"] = (dir() / "received.log").string();
    scenario["pidFile"] = (dir() / "pids").string();
    scenario["envDump"] = (dir() / "env.json").string();
    fs::remove(dir() / "received.log");
    test_support::write_file(dir() / "scenario.json", scenario.dump());
    profile(test_support::fake_exe("acp_adapter").string(), {(dir() / "scenario.json").string()}, std::move(extra));
  }

  test_support::http::Client& client() {
    if (!harness_) {
      harness_.emplace();
      client_.emplace(harness_->port());
      client_->set_default_headers({"x-wendrix-control-token: " + (*harness_)["token"]});
      client_->set_timeout_ms(60'000);
    }
    return *client_;
  }

  Json post(const std::string& path, const std::string& body, long want) {
    auto r = client().post(path, body);
    EXPECT_EQ(r.status, want) << path << " " << r.body;
    return Json::parse(r.body, nullptr, false);
  }

  std::vector<Json> received() {
    std::vector<Json> out;
    std::ifstream in(dir() / "received.log");
    for (std::string l; std::getline(in, l);) out.push_back(Json::parse(l));
    return out;
  }

  void expect_adapter_gone() {
    std::ifstream in(dir() / "pids");
    pid_t pid = 0, helper = 0;
    ASSERT_TRUE(in >> pid >> helper);
    // Not our children: gone, or at most a zombie awaiting its reaper.
    for (pid_t p : {pid, helper}) {
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto paren = s.rfind(')');
        gone = s.empty() || (paren != std::string::npos && paren + 2 < s.size() && (s[paren + 2] == 'Z' || s[paren + 2] == 'X'));
        if (!gone) ::usleep(20'000);
      }
      EXPECT_TRUE(gone) << "process " << p << " of the adapter is still running";
    }
  }

  ec::EngineCatalogPaths paths_;
  std::optional<test_support::Harness> harness_;
  std::optional<test_support::http::Client> client_;
};

TEST_F(EngineProbeRoutes, ProbeAnswersTheProbeAndRecordsWhatTheEngineOffers) {
  fake_profile({{"agentInfo", {{"name", "Fake"}, {"version", "1.2.3"}}},
                {"authMethods", Json::array({kLogin, {{"id", "term"}, {"name", "Terminal"}, {"type", "terminal"},
                                                      {"args", {"--login"}}}})},
                {"agentCapabilities", {{"loadSession", true}}}});
  const Json a = post("/api/engines/custom:fake/probe", "", 200);
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"ok", "probe"}));
  EXPECT_EQ(a["ok"], true);
  const Json& p = a["probe"];
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"protocol_version", "capabilities", "auth_methods", "agent_info",
                                                   "session_config_options", "authentication_required"}));
  EXPECT_EQ(p["protocol_version"], "ProtocolVersion(1)");
  EXPECT_EQ(p["agent_info"], (Json{{"name", "Fake"}, {"version", "1.2.3"}}));
  EXPECT_EQ(p["authentication_required"], false);
  ASSERT_EQ(p["auth_methods"].size(), 2u);
  for (const auto& m : p["auth_methods"])
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"id", "name", "description", "kind"})) << m;
  EXPECT_EQ(p["auth_methods"][1]["kind"], "terminal");  // its command is not shown
  expect_adapter_gone();

  // The core's own variables never reach the adapter.
  const Json env = Json::parse(test_support::read_file(dir() / "env.json"));
  for (auto it = env.begin(); it != env.end(); ++it) EXPECT_NE(it.key().rfind("WENDRIX_", 0), 0u) << it.key();
  ASSERT_NE(std::getenv("WENDRIX_ROOT"), nullptr);  // the core had some

  // The catalogue now shows what the engine advertised.
  const auto engines = client().get("/api/engines");
  ASSERT_EQ(engines.status, 200);
  const Json all = Json::parse(engines.body);
  const Json* fake = nullptr;
  for (const auto& e : all["engines"])
    if (e["id"] == "custom:fake") fake = &e;
  ASSERT_TRUE(fake);
  ASSERT_EQ((*fake)["auth_methods"].size(), 2u);
  EXPECT_EQ((*fake)["auth_methods"][0]["id"], "login");
  const fs::path stored = ec::negotiated_settings_path(paths_.negotiated_dir, "custom:fake", "1.2.3");
  EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EngineProbeRoutes, ProbeFailuresAndSignInRequired) {
  fake_profile({{"agentInfo", {{"name", "Fake"}, {"version", "9.9"}}}});
  EXPECT_EQ(post("/api/engines/custom:fake/probe", "", 422),
            (Json{{"detail",
                   "ACP agent reported version 9.9, but the saved engine binding expects 1.2.3; revalidate the profile "
                   "before launch"},
                  {"code", "probe_failed"}}));

  fake_profile({{"sessionNew", {{"error", {{"code", -32000}, {"message", "Authentication required"}}}}}});
  const Json auth = post("/api/engines/custom:fake/probe", "", 200);
  EXPECT_EQ(auth["probe"]["authentication_required"], true);
  EXPECT_EQ(auth["probe"]["session_config_options"], Json::array());
  EXPECT_EQ(auth["probe"]["agent_info"], nullptr);

  fake_profile({{"linesFirst", Json::array({"Starting up..."})}});
  const Json garbage = post("/api/engines/custom:fake/probe", "", 422);
  EXPECT_EQ(garbage["detail"].get<std::string>().rfind("ACP handshake failed: ", 0), 0u) << garbage;
  EXPECT_EQ(garbage["code"], "probe_failed");

  EXPECT_EQ(post("/api/engines/custom:nope/probe", "", 422),
            (Json{{"detail", "unknown engine: custom:nope"}, {"code", "probe_failed"}}));
  EXPECT_EQ(post("/api/engines/claude-code/probe", "", 422),
            (Json{{"detail", "engine does not expose ACP"}, {"code", "probe_failed"}}));
}

TEST_F(EngineProbeRoutes, ProbeOfASilentAdapterTimesOutAfterTwentySeconds) {
  fake_profile({{"silent", true}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/api/engines/custom:fake/probe", "", 422),
            (Json{{"detail", "ACP handshake timed out after 20 seconds"}, {"code", "probe_failed"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  expect_adapter_gone();
}

TEST_F(EngineProbeRoutes, AuthenticateChecksTheRequestAndTheAdvertisedMethods) {
  const Json methods = Json::array({{{"id", "login"}, {"name", "Log in"}, {"description", ""}, {"kind", "agent"}},
                                    {{"id", "term"}, {"name", "Terminal"}, {"description", ""}, {"kind", "Terminal"}}});
  fake_profile({{"authMethods", Json::array({kLogin})}}, {{"authMethods", methods}});
  const std::string path = "/api/engines/custom:fake/authenticate";
  EXPECT_EQ(post(path, "{}", 400), (Json{{"detail", "auth request requires methodId"}}));
  EXPECT_EQ(post(path, "[1]", 400), (Json{{"detail", "auth request requires methodId"}}));
  EXPECT_EQ(post(path, R"({"methodId":7})", 400), (Json{{"detail", "auth request requires methodId"}}));
  EXPECT_EQ(post(path, Json{{"methodId", std::string(257, 'a')}}.dump(), 400),
            (Json{{"detail", "authentication method id is invalid"}}));
  EXPECT_EQ(post(path, R"({"methodId":""})", 400), (Json{{"detail", "authentication method id is invalid"}}));
  const Json bad = post(path, "{", 400);
  EXPECT_EQ(bad["detail"].get<std::string>().rfind("invalid auth request: ", 0), 0u) << bad;
  EXPECT_EQ(post(path, Json{{"methodId", std::string(256, 'a')}}.dump(), 422),
            (Json{{"detail", "authentication method is not advertised by this engine"},
                  {"code", "authentication_failed"}}));
  EXPECT_EQ(post(path, R"({"methodId":"term"})", 422),
            (Json{{"detail", "this authentication method requires the engine's raw terminal profile"},
                  {"code", "authentication_failed"}}));
  EXPECT_FALSE(fs::exists(dir() / "received.log"));  // no adapter was started for any of these

  EXPECT_EQ(post(path, R"({"methodId":"login"})", 200), (Json{{"ok", true}}));
  const auto got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["method"], "authenticate");
  EXPECT_EQ(got[1]["params"], (Json{{"methodId", "login"}}));
  expect_adapter_gone();
}

TEST_F(EngineProbeRoutes, BothRoutesNeedTheControlToken) {
  fake_profile(Json::object());
  client();
  test_support::http::Client anon(harness_->port());
  for (const char* path : {"/api/engines/custom:fake/probe", "/api/engines/custom:fake/authenticate"}) {
    auto r = anon.post(path, R"({"methodId":"login"})");
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(Json::parse(r.body), (Json{{"detail", "unauthorized"}}));
  }
  EXPECT_FALSE(fs::exists(dir() / "received.log"));
}

// The official TypeScript SDK's example agent (pinned), installed into the
// build tree with npm: what our client reads of what the SDK writes.
TEST_F(EngineProbeRoutes, OfficialSdkExampleAgentProbes) {
  constexpr const char* kSdk = "@agentclientprotocol/sdk@1.9.0";
  const auto npm = backend::engine_driver::unix::which_unix("npm");
  const auto node = backend::engine_driver::unix::which_unix("node");
  if (!npm || !node) GTEST_SKIP() << "node or npm is not installed: " << kSdk << " cannot be installed";
  const fs::path prefix = fs::path(WENDRIX_BINARY_DIR) / "npm" / "acp-sdk-1.9.0";
  const fs::path agent = prefix / "node_modules" / "@agentclientprotocol" / "sdk" / "dist" / "examples" / "agent.js";
  if (!fs::exists(agent)) {
    fs::create_directories(prefix);
    const auto install = test_support::run_program(
        {*npm, "install", "--prefix", prefix.string(), "--no-audit", "--no-fund", "--loglevel=error", kSdk}, {}, {},
        std::chrono::seconds(400));
    if (install.status != 0 || !fs::exists(agent))
      GTEST_SKIP() << "npm could not install " << kSdk << ": " << install.err;
  }
  profile(*node, {agent.string()});
  const Json a = post("/api/engines/custom:fake/probe", "", 200);
  const Json& p = a["probe"];
  EXPECT_EQ(p["protocol_version"], "ProtocolVersion(1)") << a;
  EXPECT_EQ(p["agent_info"], nullptr) << a;
  EXPECT_EQ(p["authentication_required"], false) << a;
  EXPECT_EQ(p["auth_methods"], Json::array()) << a;
}

// The real Claude adapter (pinned), installed with npm into the build tree,
// its model service a loopback peer: the probe reports what the
// adapter itself says of its sign-in methods and of itself.
TEST_F(EngineProbeRoutes, RealClaudeAdapterProbes) {
  constexpr const char* kVersion = "0.101.0";
  const std::string package = std::string("@agentclientprotocol/claude-agent-acp@") + kVersion;
  const auto npm = backend::engine_driver::unix::which_unix("npm");
  if (!npm || !backend::engine_driver::unix::which_unix("node"))
    GTEST_SKIP() << "node or npm is not installed: " << package << " cannot be installed";
  // Installed once per build tree (a few hundred megabytes), then reused.
  const fs::path prefix = fs::path(WENDRIX_BINARY_DIR) / "npm" / (std::string("claude-agent-acp-") + kVersion);
  const fs::path program = prefix / "node_modules" / ".bin" / "claude-agent-acp";
  if (!fs::exists(program)) {
    fs::create_directories(prefix);
    const auto install = test_support::run_program(
        {*npm, "install", "--prefix", prefix.string(), "--no-audit", "--no-fund", "--loglevel=error", package}, {}, {},
        std::chrono::seconds(400));
    if (install.status != 0 || !fs::exists(program))
      GTEST_SKIP() << "npm could not install " << package << ": " << install.err;
  }

  test_support::HttpRecorder model(500, "application/json", R"({"error":"not here"})");
  // No traffic but to the loopback peer.
  profile(program.string(), {},
          {{"version", kVersion},
           {"fixedEnvironment",
            {{"ANTHROPIC_BASE_URL", model.url("")},
             {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
             {"DISABLE_TELEMETRY", "1"},
             {"DISABLE_AUTOUPDATER", "1"}}}});
  const Json a = post("/api/engines/custom:fake/probe", "", 200);
  const Json& p = a["probe"];
  EXPECT_EQ(p["protocol_version"], "ProtocolVersion(1)") << a;
  EXPECT_EQ(p["agent_info"]["name"], "@agentclientprotocol/claude-agent-acp") << a;
  EXPECT_EQ(p["agent_info"]["version"], kVersion) << a;
  EXPECT_TRUE(p["auth_methods"].is_array()) << a;
  EXPECT_TRUE(p["capabilities"].is_object()) << a;
}

}  // namespace
