// Workspace writes and provider keys through real HTTP against a core on
// 127.0.0.1: create, update, delete, organise, Unreal attachment and the
// key store route.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/engines/codex.hpp"
#include "core/state/mutators.hpp"
#include "core/state/store.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_support::http::Reply;
namespace fs = std::filesystem;

Json parse(const Reply& r) { return Json::parse(r.body, nullptr, false); }

std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

const char* const DOOMED_TOKEN = "fedcba9876543210fedcba9876543210";
const char* const KEPT_TOKEN = "0123456789abcdef0123456789abcdef";
const char* const LINK_TOKEN = "feedfacefeedfacefeedfacefeedface";

class WorkspaceRoutes : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    const fs::path ws1 = test_support::sandbox() / "ws1";
    fs::create_directories(ws1);
    Json state = {
        {"workspaces",
         {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws1.string()}, {"engine", "claude-code"}, {"category", "General"}}},
          {"w2", {{"id", "w2"}, {"name", "Two"}, {"path", (test_support::sandbox() / "ws2").string()}}},
          {"ue",
           {{"id", "ue"},
            {"name", "Game"},
            {"path", ws1.string()},
            {"mcp", {{"name", "kept"}, {"def", {{"command", "/bin/true"}}}, {"flavor", "unknown"}}},
            {"ue_link", {{"token", LINK_TOKEN}, {"mirror_enabled", false}}},
            {"ue_mcp_settings",
             {{"use_if_needed", true},
              {"native_port", 41010},
              {"bridge_plugin_port", 41011},
              {"bridge_rc_port", 41012},
              {"proxy_port", 41013}}}}}}},
        {"agents",
         {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Doomed"}, {"mcp_token", DOOMED_TOKEN}}},
          {"b1", {{"id", "b1"}, {"workspace_id", "w2"}, {"name", "Kept"}, {"mcp_token", KEPT_TOKEN}}}}},
        {"goals", {{"g1", {{"id", "g1"}, {"workspace_id", "w1"}}}, {"g2", {{"id", "g2"}, {"workspace_id", "w2"}}}}},
        {"schedules", Json::object()},
        {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
  }

  Reply create(const Json& body) { return client_->post("/api/workspaces", body.dump()); }
  Reply patch(const std::string& id, const Json& body) {
    return client_->request("PATCH", "/api/workspaces/" + id, body.dump());
  }
  Json workspace(const std::string& id) {
    return core_->store().with_read([&](const core::store::RawState& st) { return st.workspaces.value(id, Json()); });
  }
  long whoami(const std::string& token) {
    return anon_->get("/team/wx/whoami", {"Authorization: Bearer " + token}).status;
  }
  // A project file holding an engine association, in a folder of its own.
  fs::path project(const std::string& folder, const std::string& version = "5.4") {
    const fs::path p = test_support::sandbox() / folder / "Game.uproject";
    test_support::write_file(p, Json{{"EngineAssociation", version}}.dump());
    return p;
  }
};

TEST_F(WorkspaceRoutes, CreateWithDefaultsAndLimits) {
  const std::string folder = (test_support::sandbox() / "made" / "deep").string();
  auto r = create({{"path", folder}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json ws = parse(r);
  EXPECT_EQ(keys_of(ws), (std::vector<std::string>{"id", "name", "path", "engine", "category", "mode",
                                                    "conduct_defaults"}));
  const std::string id = ws["id"];
  EXPECT_TRUE(id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos) << id;
  EXPECT_EQ(ws["name"], "Workspace");
  EXPECT_EQ(ws["path"], folder);
  EXPECT_EQ(ws["engine"], "claude-code");
  EXPECT_EQ(ws["category"], "General");
  EXPECT_EQ(ws["mode"], "solo");
  EXPECT_TRUE(ws["conduct_defaults"].is_object());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(workspace(id), ws) << "the reply is the stored record";

  // Categories are cut by characters; blanks give "General"; a name of blanks is kept empty.
  std::string long_category;
  for (int i = 0; i < 61; ++i) long_category += "é";
  auto cut = parse(create({{"path", folder}, {"category", "  " + long_category}, {"name", "   "}}));
  EXPECT_EQ(cut["category"], long_category.substr(0, 120));
  EXPECT_EQ(cut["name"], "");
  EXPECT_EQ(parse(create({{"path", folder}, {"category", "  "}, {"engine", " codex "}}))["category"], "General");
  EXPECT_EQ(parse(create({{"path", folder}, {"engine", " codex "}}))["engine"], "codex");
}

TEST_F(WorkspaceRoutes, CreateRefusalsInOrder) {
  const std::string folder = (test_support::sandbox() / "never").string();
  const fs::path uproject = project("proj");
  struct Case {
    Json body;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {{{"path", folder}, {"engine", "nope"}}, "unknown or unavailable engine: nope"},
      {{{"ue5", true}, {"engine", "opencode"}}, "UE5 workspaces require Claude Code or Codex"},
      {{{"ue5", "yes"}, {"path", folder}}, "uproject required for a UE5 workspace"},
      {{{"ue5", 1}, {"uproject", "Game.uproject"}}, "path required"},
      {{{"name", "x"}}, "path required"},
      {{{"path", "relative/dir"}}, "cannot create path: the path must be absolute"},
      {{{"ue5", true}, {"uproject", uproject.string()}, {"ue_mcp_settings", "x"}}, "ue_mcp_settings must be an object"},
      {{{"ue5", true}, {"uproject", uproject.string()}, {"ue_mcp_settings", {{"native_port", 41010}}}},
       "port 41010 is already assigned to another Wendrix workspace"},
  };
  const std::size_t before = core_->store().with_read([](const core::store::RawState& st) { return st.workspaces.size(); });
  for (const auto& c : cases) {
    auto r = create(c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body, Json({{"detail", c.detail}}).dump()) << c.body.dump();
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(core_->store().with_read([](const core::store::RawState& st) { return st.workspaces.size(); }), before);
}

TEST_F(WorkspaceRoutes, CreateUnrealWorkspaceFindsItsServer) {
  const fs::path uproject = project("GameProj");
  const fs::path config = test_support::sandbox() / "mcp" / "servers.json";
  test_support::write_file(
      config, Json{{"mcpServers", {{"unreal", {{"command", "/bin/true"}, {"env", {{"MCP_UNREAL_PROJECT", uproject.string()}}}}}}}}
                  .dump());
  test_support::ScopedEnv env("WENDRIX_MCP_PATHS", config.string());
  auto r = create({{"ue5", true}, {"uproject", uproject.string()}, {"name", "Shooter"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json ws = parse(r);
  EXPECT_EQ(keys_of(ws), (std::vector<std::string>{"id", "name", "path", "engine", "category", "mode", "ue5", "uproject",
                                                    "ue_engine", "vcs", "mcp", "ue_mcp_settings", "conduct_defaults"}));
  EXPECT_EQ(ws["path"], uproject.parent_path().string());
  EXPECT_EQ(ws["ue_engine"], "5.4");
  EXPECT_EQ(ws["vcs"], "none");
  EXPECT_EQ(ws["mcp"]["name"], "unreal");
  EXPECT_EQ(ws["mcp"]["flavor"], "unknown");
  EXPECT_EQ(ws["mcp"]["def"]["command"], "/bin/true");
  const Json& s = ws["ue_mcp_settings"];
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"use_if_needed", "native_port", "bridge_plugin_port",
                                                   "bridge_rc_port", "proxy_port"}));
  std::set<int> ports;
  for (const char* k : {"native_port", "bridge_plugin_port", "bridge_rc_port", "proxy_port"}) ports.insert(s[k].get<int>());
  EXPECT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports.count(41010), 0u);

  // A requested name that was not found stores no server.
  auto none = parse(create({{"ue5", true}, {"uproject", uproject.string()}, {"mcp_server_name", "other"}}));
  EXPECT_TRUE(none["mcp"].is_null()) << none.dump();
}

TEST_F(WorkspaceRoutes, ParallelUnrealCreationsNeverShareAPort) {
  const fs::path uproject = project("Parallel");
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<long> statuses;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      test_support::http::Client c(core_->port());
      c.set_default_headers({token_});
      auto r = c.post("/api/workspaces", Json{{"ue5", true}, {"uproject", uproject.string()}}.dump());
      std::lock_guard lock(mu);
      statuses.push_back(r.status);
      EXPECT_EQ(r.status, 200) << r.body;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses, std::vector<long>(8, 200));
  std::multiset<int> ports;
  core_->store().with_read([&](const core::store::RawState& st) {
    for (const auto& [id, ws] : st.workspaces.items())
      if (ws.contains("ue_mcp_settings"))
        for (const char* k : {"native_port", "bridge_plugin_port", "bridge_rc_port", "proxy_port"})
          ports.insert(ws["ue_mcp_settings"][k].get<int>());
  });
  EXPECT_EQ(ports.size(), 36u);
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size()) << "a port stored twice";
}

TEST_F(WorkspaceRoutes, UpdateWritesOnlyWhatItMay) {
  EXPECT_EQ(patch("w1", {{"name", "  "}}).body, R"({"detail":"workspace name is required"})");
  EXPECT_EQ(patch("ghost", {{"name", "x"}}).status, 404);
  EXPECT_EQ(patch("ghost", {{"name", " "}}).status, 400) << "the name is checked first";

  auto yes = patch("w1", {{"lead_roster_creation", "yes"}, {"ue_link", {{"mirror_enabled", "on"}}}});
  ASSERT_EQ(yes.status, 200);
  EXPECT_EQ(parse(yes), workspace("w1"));
  EXPECT_FALSE(workspace("w1").contains("lead_roster_creation"));
  EXPECT_FALSE(workspace("w1").contains("ue_link"));

  auto set = parse(patch("w1", {{"name", " Renamed "}, {"lead_roster_creation", true}, {"ue_link", {{"mirror_enabled", true}}}}));
  EXPECT_EQ(set["name"], "Renamed");
  EXPECT_EQ(keys_of(set), (std::vector<std::string>{"id", "name", "path", "engine", "category", "lead_roster_creation",
                                                     "ue_link"}));
  EXPECT_EQ(set["ue_link"], Json({{"mirror_enabled", true}}));

  // The link's secret stays stored and never shows.
  auto ue = parse(patch("ue", {{"ue_link", {{"mirror_enabled", true}}}}));
  EXPECT_EQ(ue["ue_link"], Json({{"mirror_enabled", true}}));
  EXPECT_EQ(workspace("ue")["ue_link"]["token"], LINK_TOKEN);
}

TEST_F(WorkspaceRoutes, DeleteTakesItsAgentsGoalsAndTokens) {
  EXPECT_EQ(whoami(DOOMED_TOKEN), 200);
  auto r = client_->request("DELETE", "/api/workspaces/w1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(whoami(DOOMED_TOKEN), 401);
  EXPECT_EQ(whoami(KEPT_TOKEN), 200);
  ASSERT_TRUE(core_->store().write_to_disk());
  const Json saved = Json::parse(test_support::read_file(core_->store().write_path));
  EXPECT_EQ(keys_of(saved["workspaces"]), (std::vector<std::string>{"w2", "ue"}));
  EXPECT_EQ(keys_of(saved["agents"]), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(keys_of(saved["goals"]), (std::vector<std::string>{"g2"}));
  EXPECT_EQ(client_->request("DELETE", "/api/workspaces/ghost").body, R"({"ok":true})");
}

TEST_F(WorkspaceRoutes, OrganiseFromTheCurrentList) {
  auto send = [&](const Json& cats) { return client_->request("PATCH", "/api/workspaces", Json{{"categories", cats}}.dump()); };
  struct Case {
    Json cats;
    long status;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {{{{"name", "A"}, {"workspace_ids", {"w1", "w2"}}}, {{"name", " a "}, {"workspace_ids", {"ue"}}}}, 400,
       "category names must be unique"},
      {{{{"name", "A"}, {"workspace_ids", {"w1", "w2"}}}}, 409, "workspace list changed; refresh and try again"},
      {{{{"name", "A"}, {"workspace_ids", {"w1", "w2"}}}, {{"name", "B"}, {"workspace_ids", {" w1 ", "ue"}}}}, 400,
       "each workspace must appear exactly once"},
      {{{{"name", "A"}, {"workspace_ids", Json::array()}}}, 400, "categories cannot be empty"},
      {{{{"name", "A"}, {"workspace_ids", {"w1", 5}}}}, 400, "workspace_ids must contain non-empty strings"},
      {{{{"name", std::string(60, 'x') + "y"}, {"workspace_ids", {"w1"}}}}, 400,
       "category name must be 60 characters or fewer"},
      {Json::array(), 409, "workspace list changed; refresh and try again"},
  };
  for (const auto& c : cases) {
    auto r = send(c.cats);
    EXPECT_EQ(r.status, c.status) << c.cats.dump();
    EXPECT_EQ(parse(r)["detail"], c.detail) << c.cats.dump();
  }
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "ü";
  auto ok = send({{{"name", " " + sixty + " "}, {"workspace_ids", {"ue", " w2"}}}, {{"name", "Solo"}, {"workspace_ids", {"w1"}}}});
  EXPECT_EQ(ok.body, R"({"ok":true,"count":3})");
  auto order = core_->store().with_read([](const core::store::RawState& st) { return st.workspaces; });
  EXPECT_EQ(keys_of(order), (std::vector<std::string>{"ue", "w2", "w1"}));
  EXPECT_EQ(order["w2"]["category"], sixty);
  EXPECT_EQ(order["w1"]["category"], "Solo");
  EXPECT_EQ(order["ue"]["ue_link"]["token"], LINK_TOKEN) << "nothing else of a record changes";
}

TEST_F(WorkspaceRoutes, AttachUnrealProject) {
  const fs::path uproject = project("Attached", "5.3");
  EXPECT_EQ(anon_->post("/api/workspaces/ue/unreal", Json{{"uproject", uproject.string()}}.dump()).body,
            R"({"detail":"unauthorized"})");
  struct Case {
    Json body;
    long status;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {{{"uproject", "  "}}, 400, "uproject required for an Unreal workspace"},
      {{{"uproject", uproject.string()}, {"ue_mcp_settings", {{"backend", 1}}}}, 400, "unknown Unreal MCP setting: backend"},
      {{{"uproject", uproject.string()}, {"ue_mcp_settings", {{"native_port", 80}}}}, 400,
       "native_port must be between 1024 and 65535"},
      {{{"uproject", uproject.string()}, {"ue_mcp_settings", 7}}, 400, "ue_mcp_settings must be an object"},
  };
  for (const auto& c : cases) {
    auto r = client_->post("/api/workspaces/w2/unreal", c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(parse(r)["detail"], c.detail) << c.body.dump();
  }
  EXPECT_EQ(client_->post("/api/workspaces/ghost/unreal", Json{{"uproject", uproject.string()}}.dump()).status, 404);

  // Re-attaching keeps the path, the server and the workspace's own ports.
  const Json before = workspace("ue");
  auto r = client_->post("/api/workspaces/ue/unreal", Json{{"uproject", " " + uproject.string() + " "}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const Json ws = parse(r);
  EXPECT_EQ(ws["path"], before["path"]);
  EXPECT_EQ(ws["mcp"], before["mcp"]);
  EXPECT_EQ(ws["uproject"], uproject.string());
  EXPECT_EQ(ws["ue_engine"], "5.3");
  EXPECT_EQ(ws["vcs"], "none");
  EXPECT_EQ(ws["ue_mcp_settings"], before["ue_mcp_settings"]);
  EXPECT_FALSE(ws["ue_link"].contains("token"));
  EXPECT_EQ(workspace("ue")["ue_link"]["token"], LINK_TOKEN);
}

// ------------------------------------------------------------ engine keys

class EngineKeys : public WorkspaceRoutes {
 protected:
  fs::path keys_file() { return test_support::program_root() / ".keys.json"; }
  Json keys() { return Json::parse(test_support::read_file(keys_file()), nullptr, false); }
  Reply save(const std::string& engine, const Json& body) {
    return client_->post("/api/engines/" + engine + "/apikey", body.dump());
  }
};

TEST_F(EngineKeys, SaveTrimmedAndClearWithBlanks) {
  EXPECT_EQ(anon_->post("/api/engines/claude-code/apikey", R"({"key":"sk-test"})").status, 401);
  EXPECT_FALSE(fs::exists(keys_file()));
  auto r = save("claude-code", {{"key", "  sk-test  "}});
  EXPECT_EQ(r.body, R"({"ok":true,"linked":true})");
  EXPECT_EQ(keys()["claude-code"], "sk-test");
  struct stat st{};
  ASSERT_EQ(::stat(keys_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(save("guide-tts-gemini", {{"key", "g-key"}}).status, 200);
  EXPECT_EQ(save("claude-code", {{"key", " "}}).body, R"({"ok":true,"linked":false})");
  EXPECT_EQ(keys(), Json({{"guide-tts-gemini", "g-key"}}));
  EXPECT_EQ(save("claude-code", Json::object()).body, R"({"ok":true,"linked":false})") << "clearing twice is fine";
  for (const char* id : {"kimi-code", "nope", "Claude-Code", "opencode-alibaba"}) {
    auto refused = save(id, {{"key", "sk-x"}});
    EXPECT_EQ(refused.status, 400) << id;
    EXPECT_EQ(refused.body, R"({"detail":"this engine has no API-key auth"})") << id;
  }
  EXPECT_EQ(keys(), Json({{"guide-tts-gemini", "g-key"}}));
}

TEST_F(EngineKeys, AlibabaTokenPlanKeyAndEndpoint) {
  const std::string endpoint(backend::engines::codex::TOKEN_PLAN_BASE_URL);
  const std::string prefix = core::mutators::token_plan_key_prefix();
  ASSERT_EQ(prefix.size(), 6u);
  const std::string key = prefix + "abc";
  const std::string bad_url = "Alibaba provider endpoint must be an HTTPS URL without credentials";
  struct Case {
    Json body;
    std::string detail;
  };
  const std::vector<Case> refusals = {
      {{{"key", "sk-abcdef"}}, "Qwen3.8 Max Preview requires an Alibaba Token Plan key (" + prefix + "\u2026)"},
      {{{"key", prefix.substr(0, 5)}}, "Qwen3.8 Max Preview requires an Alibaba Token Plan key (" + prefix + "\u2026)"},
      {{{"key", key}, {"base_url", "http://x"}}, bad_url},
      {{{"key", key}, {"base_url", "HTTPS://example.test"}}, bad_url},
      {{{"key", key}, {"base_url", "https://user:pw@example.test"}}, bad_url},
      {{{"key", key}, {"base_url", "https://exa mple.test"}}, bad_url},
      {{{"key", key}, {"base_url", "https://example.test/\u00a0x"}}, bad_url},
  };
  for (const auto& c : refusals) {
    auto r = save("opencode", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(parse(r)["detail"], c.detail) << c.body.dump();
  }
  EXPECT_FALSE(fs::exists(keys_file())) << "refusals write nothing";

  EXPECT_EQ(save("opencode", {{"key", " " + key + " "}, {"base_url", " https://proxy.example.test/v1// "}}).body,
            R"({"ok":true,"linked":true})");
  EXPECT_EQ(keys(), Json({{"opencode-alibaba", key}, {"opencode-alibaba-base-url", "https://proxy.example.test/v1"}}));
  // The token-plan endpoint itself is the default and is not stored.
  EXPECT_EQ(save("opencode", {{"key", key}, {"base_url", endpoint + "//"}}).status, 200);
  EXPECT_EQ(keys(), Json({{"opencode-alibaba", key}}));
  EXPECT_FALSE(keys().contains("opencode"));
  EXPECT_EQ(save("opencode", {{"key", ""}, {"base_url", ""}}).body, R"({"ok":true,"linked":false})");
  EXPECT_EQ(keys(), Json::object());
}

TEST_F(EngineKeys, UnreadableStoreIsKeptAndParallelSavesKeepEveryEntry) {
  test_support::write_file(keys_file(), "{not json");
  auto r = save("codex", {{"key", "sk-new"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(parse(r)["detail"].get<std::string>().starts_with("write keys: ")) << r.body;
  EXPECT_EQ(r.body.find("sk-new"), std::string::npos);
  EXPECT_EQ(test_support::read_file(keys_file()), "{not json");

  fs::remove(keys_file());
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> bodies;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      test_support::http::Client c(core_->port());
      c.set_default_headers({token_});
      const std::string id = i % 2 ? "codex" : "grok";
      auto reply = c.post("/api/engines/" + id + "/apikey", Json{{"key", id + "-" + std::to_string(i)}}.dump());
      std::lock_guard lock(mu);
      bodies.push_back(reply.body);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bodies, std::vector<std::string>(20, R"({"ok":true,"linked":true})"));
  const Json saved = keys();
  EXPECT_EQ(saved.size(), 2u) << saved.dump();
  EXPECT_TRUE(saved.value("codex", "").starts_with("codex-"));
  EXPECT_TRUE(saved.value("grok", "").starts_with("grok-"));
}

}  // namespace
