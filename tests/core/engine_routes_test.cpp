// GET "/api/engines" and POST "/api/engines/registry-refresh" through real
// HTTP against a core started in this process; the registry is a loopback
// peer, never the network.
#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "core/engine_catalog.hpp"
#include "model/engine.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/http_recorder.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_support::HttpRecorder;
using test_support::ScopedEnv;
namespace ec = core::engine_catalog;
namespace fs = std::filesystem;

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

const std::vector<std::string> kEngineMembers = {
    "id", "displayName", "description", "publisher", "license", "repository", "website", "icon", "source",
    "protocol", "featured", "certified", "latest_version", "installed_version", "readiness", "status", "message",
    "open_source", "host_supported", "capabilities", "auth_methods", "distributions", "aliases", "managed",
    "managed_install", "managed_update", "update_available", "available", "ready", "pty_ok", "mcp", "install_hint",
    "default_model", "models", "efforts", "modes", "speeds", "mode_labels", "speed_labels", "default_mode",
    "default_speed"};

ec::EngineCatalogPaths paths() { return *ec::EngineCatalogPaths::for_current_user(); }

class EngineRoutes : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_core(Json{{"workspaces", Json::object()}, {"agents", Json::object()}}));
  }
  Json engines(long want = 200) {
    auto r = client_->get("/api/engines");
    EXPECT_EQ(r.status, want) << r.body;
    return Json::parse(r.body);
  }
  Json refresh(const std::string& body, long want = 200) {
    auto r = client_->post("/api/engines/registry-refresh", body);
    EXPECT_EQ(r.status, want) << r.body;
    return Json::parse(r.body);
  }
  static const Json* find(const Json& answer, const std::string& id) {
    for (const auto& e : answer["engines"])
      if (e["id"] == id) return &e;
    return nullptr;
  }
};

TEST_F(EngineRoutes, EmptyHomeListsBuiltinsThenEmbeddedAgents) {
  ScopedEnv no_muse("WENDRIX_MUSE_PATH", std::nullopt);
  Json a = engines();
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"schema_version", "source", "engines"}));
  EXPECT_EQ(a["schema_version"], 2);
  const Json& s = a["source"];
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"kind", "name", "status", "message", "url", "fetched_at",
                                                   "expires_at", "etag", "fresh", "offline", "refreshEnabled"}));
  EXPECT_EQ(s["kind"], "embedded");
  EXPECT_EQ(s["status"], "offline");
  EXPECT_EQ(s["fresh"], false);
  EXPECT_EQ(s["offline"], true);
  EXPECT_EQ(s["refreshEnabled"], false);
  EXPECT_EQ(s["message"],
            "Using embedded ACP Registry schema 1.0.0; network refresh is off until enabled in Engine Manager.");
  ASSERT_EQ(a["engines"].size(), 45u);
  const std::vector<std::string> first = {"claude-code", "opencode", "codex", "kimi-code", "grok", "antigravity",
                                          "muse"};
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(a["engines"][i]["id"], first[i]);
  for (const auto& e : a["engines"]) EXPECT_EQ(keys_of(e), kEngineMembers) << e["id"];
  const Json& claude = a["engines"][0];
  EXPECT_EQ(claude["aliases"], Json::array({"claude-acp"}));
  EXPECT_EQ(claude["source"]["kind"], "builtin");
  EXPECT_EQ(claude["source"]["status"], "certified");
  EXPECT_EQ(claude["source"]["message"], "Wendrix-certified built-in launch driver.");
  const Json& muse = a["engines"][6];
  EXPECT_EQ(muse["readiness"], "not-installed");
  EXPECT_EQ(muse["status"], "Not installed");
  EXPECT_EQ(muse["message"], "Install or detect this engine before launching.");
  EXPECT_EQ(muse["available"], false);
  EXPECT_EQ(muse["ready"], false);

  auto read = model::engine_catalog_from_value(a);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->engines.size(), 45u);
  EXPECT_EQ(read->engines[0].id, "claude-code");
}

TEST_F(EngineRoutes, MuseFoundThroughItsPathSettingIsReady) {
  const fs::path prog = test_support::sandbox() / "muse-bin";
  test_support::write_file(prog, "#!/bin/sh\n");
  fs::permissions(prog, fs::perms::owner_all);
  ScopedEnv muse("WENDRIX_MUSE_PATH", prog.string());
  const Json all = engines();
  const Json* m = find(all, "muse");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["readiness"], "ready");
  EXPECT_EQ((*m)["status"], "Ready");
  EXPECT_EQ((*m)["message"], "Installed and ready.");
  EXPECT_EQ((*m)["available"], true);
}

TEST_F(EngineRoutes, CustomProfilesAndABrokenProfileFile) {
  Json profiles = {{"version", 1},
                   {"profiles",
                    Json::array({{{"key", "custom:echo"},
                                  {"displayName", "Echo"},
                                  {"protocol", "acp"},
                                  {"program", "/bin/echo"},
                                  {"workingDirectory", {{"kind", "workspace"}}}}})}};
  test_support::write_file(paths().custom_engines, profiles.dump());
  const Json all = engines();
  const Json* c = find(all, "custom:echo");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["source"]["kind"], "custom");
  EXPECT_EQ((*c)["source"]["status"], "unverified");
  EXPECT_EQ((*c)["message"], "This engine has not completed the required ACP verification handshake.");
  EXPECT_EQ((*c)["distributions"][0]["kind"], "external");
  EXPECT_EQ((*c)["distributions"][0]["verified"], false);

  test_support::write_file(paths().custom_engines, "{");
  Json e = engines(503);
  EXPECT_EQ(e["schema_version"], 2);
  EXPECT_EQ(keys_of(e["source"]), (std::vector<std::string>{"kind", "status", "message", "offline"}));
  EXPECT_EQ(e["source"]["kind"], "error");
  EXPECT_EQ(e["source"]["status"], "unavailable");
  EXPECT_FALSE(e["source"]["message"].get<std::string>().empty());
  EXPECT_EQ(e["engines"], Json::array());
}

TEST_F(EngineRoutes, RefreshSwitchAndRequestChecks) {
  auto anon = anon_->post("/api/engines/registry-refresh", "{}");
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(Json::parse(anon.body), (Json{{"detail", "unauthorized"}}));

  EXPECT_EQ(refresh(R"({"enabled":true})"), (Json{{"ok", true},
                                                   {"enabled", true},
                                                   {"status", "preference_saved"},
                                                   {"message", "Registry refresh preference saved."}}));
  EXPECT_EQ(test_support::read_file(paths().registry_preferences), "{\n  \"version\": 1,\n  \"refreshEnabled\": true\n}");
  EXPECT_EQ(refresh("[]", 400), (Json{{"detail", "registry refresh request must be an object"}}));
  EXPECT_EQ(refresh("", 400)["detail"].get<std::string>().rfind("invalid registry refresh request: ", 0), 0u);
  // A non-boolean switch changes nothing.
  EXPECT_EQ(refresh(R"({"enabled":"no"})")["enabled"], true);
}

TEST_F(EngineRoutes, RefreshAgainstALoopbackRegistry) {
  HttpRecorder registry(500);
  ScopedEnv url("WENDRIX_ACP_REGISTRY_URL", registry.url("/registry.json"));
  const std::string doc(ec::embedded_registry_document());
  registry.queue({200, {"ETag: \"v1\""}, doc});
  Json r = refresh(R"({"refreshNow":true})");
  EXPECT_EQ(r["status"], "updated");
  EXPECT_EQ(r["message"], "Updated official ACP Registry schema 1.0.0 (38 agents).");
  EXPECT_EQ(test_support::read_file(paths().registry_cache), doc);
  EXPECT_TRUE(registry.requests()[0].header("If-None-Match").empty());
  Json s = engines()["source"];
  EXPECT_EQ(s["kind"], "registry");
  EXPECT_EQ(s["status"], "fresh");
  EXPECT_EQ(s["etag"], "\"v1\"");

  registry.queue({304, {}, ""});
  r = refresh(R"({"refresh_now":true})");
  EXPECT_EQ(r["status"], "not_modified");
  EXPECT_EQ(r["message"], "Official ACP Registry is already current.");
  EXPECT_EQ(registry.requests().back().header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(ec::read_registry_metadata(paths().registry_metadata).etag, "\"v1\"");  // kept without a new one

  struct Case {
    HttpRecorder::Answer answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{404, {}, "nope"}, "Kept the prior valid registry snapshot: registry returned HTTP 404"},
      {{200, {}, "{}"}, ""},
      {{200, {}, std::string(4'194'305, ' ')},
       "Kept the prior valid registry snapshot: registry response exceeds the 4 MiB safety limit"},
  };
  for (const auto& c : cases) {
    registry.queue(c.answer);
    r = refresh(R"({"refreshNow":true})");
    EXPECT_EQ(r["status"], "retained_previous") << c.answer.status;
    if (!c.message.empty()) EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(test_support::read_file(paths().registry_cache), doc);
  }
  // "refreshNow" false wins over "refresh_now".
  EXPECT_EQ(refresh(R"({"refreshNow":false,"refresh_now":true})")["status"], "preference_saved");
}

TEST_F(EngineRoutes, SilentRegistryEndsInTimeAndReleasesTheFlag) {
  HttpRecorder registry(500);
  ScopedEnv url("WENDRIX_ACP_REGISTRY_URL", registry.url("/registry.json"));
  ScopedEnv limit("WENDRIX_ACP_REGISTRY_TIMEOUT_MS", "1500");
  registry.queue({0, {}, "", true});
  Json first = refresh(R"({"refreshNow":true})");
  EXPECT_EQ(first["status"], "retained_previous");
  registry.queue({404, {}, ""});
  EXPECT_EQ(refresh(R"({"refreshNow":true})")["message"],
            "Kept the prior valid registry snapshot: registry returned HTTP 404");
}

TEST(RegistryRefreshDue, DayRuleWithAnInjectedClock) {
  const std::uint64_t now = 1'000'000;
  struct Case {
    std::optional<std::uint64_t> checked;
    std::optional<std::uint64_t> now;
    bool due;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, now, true},
                                         {now - 86'399, now, false},
                                         {now - 86'400, now, true},
                                         {now + 5, now, false},
                                         {now + 5, now + 5 + 86'400, true},
                                         {now, std::nullopt, false},
                                         {std::nullopt, std::nullopt, true}}) {
    ec::RegistryCacheMetadata m;
    m.checked_at_unix_seconds = c.checked;
    EXPECT_EQ(ec::registry_refresh_due(m, c.now), c.due) << c.checked.value_or(0) << " " << c.now.value_or(0);
  }
}

TEST(RegistryRefreshDue, BackgroundRefreshStartsOnceWhenDue) {
  HttpRecorder registry(404);
  ScopedEnv url("WENDRIX_ACP_REGISTRY_URL", registry.url("/registry.json"));
  const auto p = paths();
  ec::RegistryCacheMetadata m;
  m.checked_at_unix_seconds = 500'000;
  ASSERT_TRUE(ec::write_registry_metadata(p.registry_metadata, m));
  EXPECT_FALSE(ec::spawn_registry_refresh_if_due_at(p, 500'000 + 86'399));
  auto t = ec::spawn_registry_refresh_if_due_at(p, 500'000 + 86'400);
  ASSERT_TRUE(t);
  // The flag is taken until the first one ends.
  EXPECT_FALSE(ec::spawn_registry_refresh_if_due_at(p, 500'000 + 86'400));
  t->join();
  EXPECT_FALSE(ec::REFRESH_RUNNING.load());
  EXPECT_EQ(registry.requests().size(), 1u);
  // The failed check is stamped, so the next day's rule applies from now.
  EXPECT_GT(*ec::read_registry_metadata(p.registry_metadata).checked_at_unix_seconds, 500'000u);
}

}  // namespace
