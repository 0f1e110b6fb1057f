// The launch-spec route through real HTTP against a core started in this
// process, with a small stand-in launch driver for one built-in engine.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "core.hpp"
#include "core/engines/engine_catalog.hpp"
#include "core/launch.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/http_client.hpp"

namespace {

using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
using test_support::http::Client;
namespace fs = std::filesystem;

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

class LaunchSpec : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ws_ = test_support::sandbox() / "ws";
    fs::create_directories(ws_);
    Json pending = Json::array({{{"key", "task:t1"}, {"text", "first job"}, {"created_at", 1.0}},
                                {{"key", "chat:x:oc:1"}, {"text", "later"}, {"created_at", 2.0}}});
    Json state = {
        {"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws_.string()}}}}},
        {"agents",
         {{"cx", {{"id", "cx"}, {"name", "Cx"}, {"workspace_id", "w1"}, {"engine", "grok"}}},
          {"oc",
           {{"id", "oc"}, {"name", "Oc"}, {"workspace_id", "w1"}, {"engine", "opencode"}, {"_pending_prompts", pending}}},
          {"term", {{"id", "term"}, {"workspace_id", "w1"}, {"engine", "custom:term"}}},
          {"acp", {{"id", "acp"}, {"workspace_id", "w1"}, {"engine", "custom:acp"}}},
          {"raw", {{"id", "raw"}, {"workspace_id", "w1"}, {"engine", "custom:raw"}}},
          {"ghost", {{"id", "ghost"}, {"workspace_id", "w1"}, {"engine", "registry:nothing"}}},
          {"goose", {{"id", "goose"}, {"workspace_id", "w1"}, {"engine", "registry:goose"}}},
          {"bars", {{"id", "bars"}, {"workspace_id", "w1"}, {"engine", "registry:bars-agent"}}},
          {"gone", {{"id", "gone"}, {"workspace_id", "w1"}, {"engine", "registry:bars-gone"}}},
          {"alias", {{"id", "alias"}, {"workspace_id", "w1"}, {"engine", "claude-acp"}}}}},
        {"goals", {{"g1", {{"id", "g1"}, {"tasks", Json::array({{{"id", "t1"}, {"status", "queued"}}})}}}}},
        {"schedules", Json::object()},
        {"companion", Json::object()}};
    Json profiles = {
        {"version", 1},
        {"profiles",
         Json::array(
             {{{"key", "custom:term"},
               {"displayName", "Term"},
               {"protocol", "terminal"},
               {"program", "/bin/echo"},
               {"arguments", {"hi"}},
               {"workingDirectory", {{"kind", "workspace"}}},
               {"environmentPassthrough", {"WX_PASS", "WX_ABSENT"}},
               {"fixedEnvironment", {{"WX_PASS", "fixed"}, {"B", "2"}, {"A", "1"}}},
               {"verified", true},
               {"negotiatedCapabilities", {{"terminal", "supported"}}}},
              {{"key", "custom:acp"},
               {"displayName", "Acp"},
               {"version", "1.2.0"},
               {"protocol", "acp"},
               {"program", "/bin/true"},
               {"workingDirectory", {{"kind", "fixed"}, {"path", "/tmp"}}},
               {"verified", true},
               {"negotiatedCapabilities", {{"sessionLoad", "supported"}, {"terminal", "unsupported"}}}},
              {{"key", "custom:raw"},
               {"displayName", "Raw"},
               {"protocol", "terminal"},
               {"program", "/bin/true"},
               {"workingDirectory", {{"kind", "workspace"}}}}})}};
    test_support::write_file(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Wendrix" / "config" / "custom_engines.json",
                             profiles.dump());
    ::setenv("WX_PASS", "from-core", 1);

    // The running executable as the shim staging sees it, with "wx" beside it.
    bin_ = test_support::sandbox() / "bin";
    fs::create_directories(bin_);
    test_support::write_file(bin_ / "wx", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin_ / "wx", fs::perms(0755), fs::perm_options::replace);
    core::launch::set_executable_path_for_staging(bin_ / "wendrix");

    backend::engine_driver::register_launch_driver(
        BuiltinEngineId::OpenCode, [this](const backend::engine_driver::LaunchRequest& req) {
          seen_token_ = req.token;
          seen_mcp_ = req.mcp_address;
          if (driver_hook_) driver_hook_();
          backend::engine_driver::LaunchSpec l;
          l.argv = {"/usr/bin/opencode-fake"};
          l.env = {{"PATH", "/driver/bin"}, {"OC_X", "1"}};
          l.files = {{req.cwd / "opencode.json", "{}"}};
          return l;
        });

    ASSERT_NO_FATAL_FAILURE(start_core(state));
  }

  void TearDown() override {
    stop_core();
    backend::engine_driver::register_launch_driver(BuiltinEngineId::OpenCode, nullptr);
    core::launch::set_executable_path_for_staging(std::nullopt);
    ::unsetenv("WX_PASS");
  }

  test_support::http::Reply spec(const std::string& id) { return client_->get("/api/agents/" + id + "/launch-spec", {token_}); }

  fs::path ws_, bin_;
  std::string seen_token_, seen_mcp_;
  std::function<void()> driver_hook_;
};

TEST_F(LaunchSpec, ControlTokenIsRequiredAndARefusalMintsNothing) {
  std::string wrong = core_->control_token();
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  for (const auto& headers : std::vector<std::vector<std::string>>{{}, {"x-wendrix-control-token: " + wrong}}) {
    auto r = anon_->get("/api/agents/term/launch-spec", headers);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(Json::parse(r.body), Json({{"detail", "unauthorized"}}));
  }
  EXPECT_FALSE(agent("term").contains("mcp_token"));
  EXPECT_FALSE(agent("term").contains("_session_nonce"));
}

TEST_F(LaunchSpec, MissingAndUnlaunchableAgentsAreToldApart) {
  auto unknown = spec("nobody");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(Json::parse(unknown.body), Json({{"detail", "no such agent"}}));

  // A built-in engine whose driver refuses the launch (a Grok project
  // configuration that is not text): the answer carries no code.
  test_support::write_file(ws_ / ".grok" / "config.toml", "caf\xe9\n");
  auto grok = spec("cx");  // a Grok agent
  EXPECT_EQ(grok.status, 409);
  EXPECT_EQ(Json::parse(grok.body),
            Json({{"detail",
                   "could not prepare this CLI without risking its saved conversation; verify the CLI settings, or "
                   "Stop then Start to deliberately begin fresh"}}));

  struct Case {
    const char* agent;
    const char* detail;
  } cases[] = {
      {"ghost",
       "Engine 'registry:nothing' is unavailable. Reinstall it or choose another engine; Wendrix will not substitute "
       "Claude Code."},
      {"raw", "Engine 'custom:raw' is not ready (Unverified). Open Manage engines to finish setup."},
      {"goose", "Engine 'registry:goose' is not ready (NotInstalled). Open Manage engines to finish setup."},
      // An alias of a built-in engine is not launched through the catalogue.
      {"alias",
       "Engine 'claude-acp' is unavailable. Reinstall it or choose another engine; Wendrix will not substitute "
       "Claude Code."},
  };
  for (const auto& c : cases) {
    auto r = spec(c.agent);
    EXPECT_EQ(r.status, 409) << c.agent;
    EXPECT_EQ(Json::parse(r.body), Json({{"detail", c.detail}, {"code", "engine_unavailable"}})) << c.agent;
    EXPECT_FALSE(agent(c.agent).contains("_session_nonce")) << "a refused build records no binding";
  }
}

// The registry document in use, managed installations and a broken manifest
// as the launch-spec route sees them.
TEST_F(LaunchSpec, RegistryAgentsAndManagedInstallations) {
  const fs::path root = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Wendrix";
  auto detail = [&](const std::string& agent_id) {
    auto r = spec(agent_id);
    EXPECT_EQ(r.status, 409) << agent_id;
    return Json::parse(r.body).value("detail", "");
  };
  auto unavailable = [](const std::string& key) {
    return "Engine '" + key +
           "' is unavailable. Reinstall it or choose another engine; Wendrix will not substitute Claude Code.";
  };
  const Json bars = {{"version", "7"},
                     {"agents",
                      {{{"id", "bars-agent"},
                        {"name", "Bars"},
                        {"version", "1.0.0"},
                        {"description", "A test agent."},
                        {"authors", {"Bars"}},
                        {"license", "MIT"},
                        {"distribution", {{"npx", {{"package", "bars-agent@1.0.0"}}}}}}}}};
  test_support::write_file(root / "registry" / "acp_registry.json", bars.dump());
  EXPECT_EQ(detail("bars"), "Engine 'registry:bars-agent' is not ready (NotInstalled). Open Manage engines to finish setup.");
  EXPECT_EQ(detail("goose"), unavailable("registry:goose"));
  test_support::write_file(root / "registry" / "acp_registry.json", "{");
  EXPECT_EQ(detail("goose"), "Engine 'registry:goose' is not ready (NotInstalled). Open Manage engines to finish setup.");

  const fs::path manifest = root / "engines" / "registry-bars-gone" / "1.0.0" / "manifest.json";
  Json m = {{"definition",
             {{"key", "registry:bars-gone"},
              {"displayName", "Gone"},
              {"publisher", "P"},
              {"source", {{"kind", "official_registry"}, {"registry_id", "bars-gone"}, {"registry_version", "1"}}},
              {"protocol", "acp"},
              {"installState", {{"kind", "not_installed"}}},
              {"readiness", "not_installed"}}},
            {"installedVersion", "1.0.0"},
            {"program", (manifest.parent_path() / "bin" / "bars").string()},
            {"verified", true}};
  test_support::write_file(manifest, m.dump(2));
  EXPECT_EQ(detail("gone"),
            "Engine 'registry:bars-gone' has no safe launch command: managed installations are not available in this "
            "build");

  test_support::write_file(manifest, "not json");
  for (const char* id : {"goose", "term"}) {
    auto r = spec(id);
    EXPECT_EQ(r.status, 409) << id;
    const std::string d = Json::parse(r.body).value("detail", "");
    EXPECT_EQ(d.rfind("Engine catalog is unavailable: ", 0), 0u) << d;
    EXPECT_NE(d.find(manifest.string()), std::string::npos) << d;
  }
  EXPECT_EQ(spec("oc").status, 200) << "a built-in engine needs no catalogue";
}

TEST_F(LaunchSpec, AgentCreationKnowsRegistryKeys) {
  auto ok = client_->post("/api/agents", R"({"workspace_id":"w1","engine":"registry:goose"})",
                          {token_, "content-type: application/json"});
  EXPECT_EQ(ok.status, 200) << ok.body;
  auto bad = client_->post("/api/agents", R"({"workspace_id":"w1","engine":"registry:nope"})",
                           {token_, "content-type: application/json"});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json::parse(bad.body), Json({{"detail", "unknown or unavailable engine: registry:nope"}}));
}

TEST_F(LaunchSpec, CustomTerminalEngineSpec) {
  auto r = spec("term");
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = Json::parse(r.body);
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"argv", "acp_argv", "env", "files", "cwd", "token", "engine",
                                                   "engine_version", "engine_source", "protocol", "resume_strategy",
                                                   "provider_session_id", "capabilities", "preamble",
                                                   "session_generation", "session_restore"}));
  EXPECT_EQ(j["argv"], Json({"/bin/echo", "hi"}));
  EXPECT_EQ(j["acp_argv"], Json::array());
  // Sorted by name; the pass-through value replaces the fixed one; an unset
  // pass-through name is skipped; no agent contract variables.
  EXPECT_EQ(j["env"].dump(), R"({"A":"1","B":"2","WX_PASS":"from-core"})");
  EXPECT_EQ(j["cwd"], ws_.string());
  EXPECT_EQ(j["engine_source"], "custom");
  EXPECT_EQ(j["protocol"], "terminal");
  EXPECT_EQ(j["resume_strategy"], "non-resumable");
  EXPECT_EQ(j["session_restore"], "non-resumable");
  EXPECT_EQ(keys_of(j["capabilities"]).size(), 16u);
  EXPECT_EQ(j["capabilities"]["terminal"], true);
  EXPECT_EQ(j["token"], agent("term")["mcp_token"]);
  EXPECT_EQ(j["session_generation"].get<std::string>().size(), 32u);

  Json a = agent("term");
  EXPECT_EQ(a["_session_nonce"], j["session_generation"]);
  EXPECT_EQ(a["_session_launch_generation"], j["session_generation"]);
  EXPECT_EQ(a["_session_ready"], true) << "a terminal engine needs no session id";

  const Json credential = agent("term")["_ue_mcp_credential"];
  EXPECT_EQ(credential.get<std::string>().size(), 70u);
  auto again = Json::parse(spec("term").body);
  EXPECT_NE(again["session_generation"], j["session_generation"]);
  EXPECT_EQ(again["token"], j["token"]);
  EXPECT_EQ(agent("term")["_ue_mcp_credential"], credential) << "one credential per agent";

  // A terminal engine's pane has no transport session id to report.
  auto report = client_->post("/api/agents/term/pane-session",
                              Json({{"session_generation", again["session_generation"]}, {"session_id", "s1"}}).dump());
  EXPECT_EQ(report.status, 400);
}

TEST_F(LaunchSpec, AcpEngineResumesOnlyAMatchingReadyBinding) {
  auto first = Json::parse(spec("acp").body);
  EXPECT_EQ(first["acp_argv"], Json({"/bin/true"}));
  EXPECT_EQ(first["cwd"], "/tmp");
  EXPECT_EQ(first["engine_version"], "1.2.0");
  EXPECT_EQ(first["resume_strategy"], "acp-session-load");
  EXPECT_EQ(first["session_restore"], "fresh");
  EXPECT_EQ(first["provider_session_id"], "");

  auto report_with = [&](const Json& version) {
    Json body = {{"session_generation", first["session_generation"]}, {"session_id", "sess-1"}};
    if (!version.is_null()) body["engine_version"] = version;
    return client_->post("/api/agents/acp/pane-session", body.dump()).status;
  };
  EXPECT_EQ(report_with(std::string(257, 'v')), 400);
  EXPECT_EQ(report_with("1.2\t0"), 400);
  EXPECT_EQ(agent("acp")["_session_ready"], false) << "a refused report changes nothing";
  EXPECT_EQ(report_with("   "), 200);
  EXPECT_EQ(agent("acp")["_session_engine_version"], "1.2.0");
  auto second = Json::parse(spec("acp").body);
  EXPECT_EQ(second["session_restore"], "resumed");
  EXPECT_EQ(second["provider_session_id"], "sess-1");
}

TEST_F(LaunchSpec, BuiltInEngineSpecCarriesTheAgentContract) {
  auto r = spec("oc");
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = Json::parse(r.body);
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"argv", "env", "files", "cwd", "token", "engine", "preamble",
                                                   "session_generation", "session_restore", "first_prompt_argv"}));
  const std::string token = j["token"];
  EXPECT_EQ(token, seen_token_);
  EXPECT_EQ(seen_mcp_, core_->base_url() + "/team/mcp");
  EXPECT_EQ(seen_mcp_.find(token), std::string::npos) << "the token stays out of URLs";
  EXPECT_EQ(j["argv"], Json({"/usr/bin/opencode-fake"}));
  for (const auto& a : j["argv"]) EXPECT_EQ(a.get<std::string>().find(token), std::string::npos);

  // The contract's PATH replaces the driver's in the driver's position.
  EXPECT_EQ(keys_of(j["env"]).front(), "PATH");
  const std::string path = j["env"]["PATH"];
  EXPECT_EQ(path.rfind((bin_ / "wxshim").string() + ":", 0), 0u) << path;
  EXPECT_TRUE(fs::exists(bin_ / "wxshim" / "wx"));
  EXPECT_EQ(j["env"]["WENDRIX_CORE_URL"], core_->base_url());
  EXPECT_EQ(j["env"]["WENDRIX_AGENT_ID"], "oc");
  EXPECT_EQ(j["env"]["WENDRIX_AGENT_TOKEN"], token);
  EXPECT_EQ(j["env"]["WENDRIX_SESSION_NONCE"], j["session_generation"]);
  // The driver's file, then the session's runtime folder.
  EXPECT_EQ(keys_of(j["files"]).front(), (ws_ / "opencode.json").string());
  EXPECT_EQ(j["files"][(ws_ / "opencode.json").string()], "{}");
  EXPECT_TRUE(j["files"].contains(j["env"]["OPENCODE_CONFIG_DIR"].get<std::string>() + "/tui.json"));
  EXPECT_EQ(j["session_restore"], "fresh");

  // The oldest pending prompt rides on the command line, claimed for this
  // launch; the pane's ready report settles it as delivered.
  EXPECT_EQ(j["first_prompt_argv"], Json({"--prompt", "first job"}));
  Json pending = agent("oc")["_pending_prompts"];
  EXPECT_EQ(pending[0]["argv_launch"], j["session_generation"]);
  EXPECT_FALSE(pending[1].contains("argv_launch"));

  auto ready = client_->post("/api/agents/oc/pane-ready",
                             Json({{"session_generation", j["session_generation"]}, {"first_prompt_delivered", true}}).dump());
  EXPECT_EQ(ready.status, 425) << "no capture yet: " << ready.body;
  pending = agent("oc")["_pending_prompts"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["key"], "chat:x:oc:1");
  auto goal = core_->store().with_read([](const core::store::RawState& st) { return st.goals["g1"]; });
  EXPECT_EQ(goal["tasks"][0]["status"], "dispatched");
}

TEST_F(LaunchSpec, ReadySettlesTheClaimBeforeJudgingTheGeneration) {
  auto ready = [&](const Json& body) { return client_->post("/api/agents/oc/pane-ready", body.dump()).status; };
  // A delivered flag given as text counts as not delivered: the prompt stays
  // and loses its claim.
  auto first = Json::parse(spec("oc").body);
  EXPECT_EQ(ready({{"session_generation", first["session_generation"]}, {"first_prompt_delivered", "true"}}), 425);
  Json pending = agent("oc")["_pending_prompts"];
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_FALSE(pending[0].contains("argv_launch"));

  // A launch whose binding was discarded meanwhile is stale, yet the prompt
  // its command line carried is settled as delivered first.
  auto second = Json::parse(spec("oc").body);
  EXPECT_EQ(client_->post("/api/agents/oc/session-discard", "").status, 200);
  EXPECT_EQ(ready({{"session_generation", second["session_generation"]}, {"first_prompt_delivered", true}}), 409);
  pending = agent("oc")["_pending_prompts"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["text"], "later");
}

TEST_F(LaunchSpec, ClaimedPromptIsReleasedWhenTheBuildFailsAfterTheClaim) {
  // The card's folder changes while the launch is prepared: the binding is
  // refused and the prompt claimed for the command line goes back.
  driver_hook_ = [this] {
    core_->store().with_write([&](core::store::RawState& st) { st.agents["oc"]["cwd"] = "/elsewhere"; });
  };
  auto r = spec("oc");
  EXPECT_EQ(r.status, 409);
  EXPECT_FALSE(Json::parse(r.body).contains("code"));
  Json a = agent("oc");
  for (const auto& p : a["_pending_prompts"]) EXPECT_FALSE(p.contains("argv_launch")) << p.dump();
  EXPECT_FALSE(a.contains("_session_launch_generation"));
}

TEST_F(LaunchSpec, PromptThatCannotRideTheCommandLineIsLeftForTyping) {
  core_->store().with_write([](core::store::RawState& st) {
    st.agents["oc"]["_pending_prompts"][0]["text"] = "-starts with a dash";
  });
  auto j = Json::parse(spec("oc").body);
  EXPECT_EQ(j["first_prompt_argv"], Json::array());
  const Json oc = agent("oc");
  for (const auto& p : oc["_pending_prompts"]) EXPECT_FALSE(p.contains("argv_launch"));
}

TEST(CustomProfiles, FileProblemsAreRefusedWithTheirMessage) {
  const fs::path file = test_support::sandbox() / "custom_engines.json";
  EXPECT_TRUE(core::engine_catalog::load_custom_profiles(file)->empty()) << "a missing file holds no profiles";
  const std::string ok_profile =
      R"({"key":"custom:a","displayName":"A","protocol":"terminal","program":"/bin/true","workingDirectory":{"kind":"workspace"}})";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"version":2,"profiles":[]})", "unsupported custom profile file version: 2"},
      {R"({"version":1,"profiles":[)" + ok_profile + "," + ok_profile + "]}", "duplicate custom profile key: custom:a"},
      {R"({"version":1,"version":1,"profiles":[]})", "duplicate field `version` at line 1 column 22"},
      {R"({"version":1,"profiles":[{"key":"mine","displayName":"A","protocol":"terminal","program":"/bin/true","workingDirectory":{"kind":"workspace"}}]})",
       "custom profile keys must use the custom: namespace"},
      {R"({"version":1,"profiles":[{"key":"custom:b","displayName":"B","protocol":"terminal","program":"/bin/true","workingDirectory":{"kind":"workspace"},"environmentPassthrough":["1X"]}]})",
       "invalid environment variable name: \"1X\""},
  };
  for (const auto& c : cases) {
    test_support::write_file(file, c.text);
    auto r = core::engine_catalog::load_custom_profiles(file);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ShimStaging, CopiesOnceAndOnlyWhenTheSourceExists) {
  const fs::path dir = test_support::sandbox() / "app";
  fs::create_directories(dir);
  EXPECT_EQ(core::launch::materialize_shim_dir(dir / "wendrix"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "wxshim")) << "no folder without a source";

  test_support::write_file(dir / "wx", "#!/bin/sh\necho one\n");
  fs::permissions(dir / "wx", fs::perms(0755), fs::perm_options::replace);
  auto staged = core::launch::materialize_shim_dir(dir / "wendrix");
  ASSERT_EQ(staged, dir / "wxshim");
  EXPECT_EQ(test_support::read_file(dir / "wxshim" / "wx"), "#!/bin/sh\necho one\n");
  EXPECT_NE(fs::status(dir / "wxshim" / "wx").permissions() & fs::perms::owner_exec, fs::perms::none);

  // Same size and not older: taken as current even with other content.
  test_support::write_file(dir / "wxshim" / "wx", "#!/bin/sh\necho two\n");
  core::launch::materialize_shim_dir(dir / "wendrix");
  EXPECT_EQ(test_support::read_file(dir / "wxshim" / "wx"), "#!/bin/sh\necho two\n");

  // A newer source of another size is copied again.
  test_support::write_file(dir / "wx", "#!/bin/sh\necho three!\n");
  fs::last_write_time(dir / "wx", fs::last_write_time(dir / "wxshim" / "wx") + std::chrono::seconds(5));
  core::launch::materialize_shim_dir(dir / "wendrix");
  EXPECT_EQ(test_support::read_file(dir / "wxshim" / "wx"), "#!/bin/sh\necho three!\n");
}

TEST(ShimLaunchEnv, PathIsBuiltFromTheKnownFolders) {
  using core::launch::shim_launch_env;
  using V = std::vector<std::pair<std::string, std::string>>;
  auto path_of = [](const V& env) {
    for (const auto& [k, v] : env)
      if (k == "PATH") return std::optional<std::string>(v);
    return std::optional<std::string>();
  };
  EXPECT_EQ(shim_launch_env(fs::path("/s"), fs::path("/n"), "/usr/bin", "http://c", "a", "t"),
            (V{{"WENDRIX_CORE_URL", "http://c"},
               {"WENDRIX_AGENT_ID", "a"},
               {"WENDRIX_AGENT_TOKEN", "t"},
               {"PATH", "/s:/n:/usr/bin"}}));
  EXPECT_EQ(path_of(shim_launch_env(std::nullopt, fs::path("/n"), std::nullopt, "http://c", "a", "t")), "/n");
  EXPECT_EQ(path_of(shim_launch_env(fs::path("/s"), std::nullopt, "", "http://c", "a", "t")), "/s");
  EXPECT_EQ(path_of(shim_launch_env(std::nullopt, std::nullopt, "/usr/bin", "http://c", "a", "t")), std::nullopt);
  EXPECT_TRUE(shim_launch_env(fs::path("/s"), std::nullopt, "/usr/bin", "", "a", "t").empty());
  EXPECT_TRUE(shim_launch_env(fs::path("/s"), std::nullopt, "/usr/bin", "http://c", "a", "").empty());
}

}  // namespace
