// GET "/api/engines" and POST "/api/engines/registry-refresh" through real
// HTTP against a core started in this process; the registry is a loopback
// peer, never the network.
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/muse_release.hpp"
#include "core/engines/engine_catalog.hpp"
#include "core/engines/engine_catalog_api.hpp"
#include "core/engines/engines.hpp"
#include "model/engine.hpp"
#include "support/catalog_tree.hpp"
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
  // An engine that is not installed shows its install hint.
  EXPECT_EQ(muse["message"], "curl -fsSL " + std::string(core::engines::MUSE_INSTALL_SCRIPT) + " | bash");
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
  const std::string doc(ec::embedded_registry_document());
  struct Case {
    HttpRecorder::Answer answer;
    std::string message;
  };
  const std::vector<Case> kept = {
      {{404, {}, "nope"}, "Kept the prior valid registry snapshot: registry returned HTTP 404"},
      {{200, {}, "{}"}, ""},
      {{200, {}, std::string(4'194'305, ' ')},
       "Kept the prior valid registry snapshot: registry response exceeds the 4 MiB safety limit"},
  };
  // The registry's answers, in the order the refreshes below ask.
  std::vector<HttpRecorder::Answer> scenario = {{200, {"ETag: \"v1\""}, doc}, {304, {}, ""}};
  for (const auto& c : kept) scenario.push_back(c.answer);
  test_support::HttpPeerProcess registry(500, "", "{}", scenario);
  ASSERT_NE(registry.port(), 0);
  ScopedEnv url("WENDRIX_ACP_REGISTRY_URL", registry.url("/registry.json"));

  Json r = refresh(R"({"refreshNow":true})");
  EXPECT_EQ(r["status"], "updated");
  EXPECT_EQ(r["message"], "Updated official ACP Registry schema 1.0.0 (38 agents).");
  EXPECT_EQ(test_support::read_file(paths().registry_cache), doc);
  ASSERT_EQ(registry.requests().size(), 1u);
  EXPECT_TRUE(registry.requests()[0].header("If-None-Match").empty());
  Json s = engines()["source"];
  EXPECT_EQ(s["kind"], "registry");
  EXPECT_EQ(s["status"], "fresh");
  EXPECT_EQ(s["etag"], "\"v1\"");

  r = refresh(R"({"refresh_now":true})");
  EXPECT_EQ(r["status"], "not_modified");
  EXPECT_EQ(r["message"], "Official ACP Registry is already current.");
  EXPECT_EQ(registry.requests().back().header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(ec::read_registry_metadata(paths().registry_metadata).etag, "\"v1\"");  // kept without a new one

  for (const auto& c : kept) {
    r = refresh(R"({"refreshNow":true})");
    EXPECT_EQ(r["status"], "retained_previous") << c.answer.status;
    if (!c.message.empty()) EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(test_support::read_file(paths().registry_cache), doc);
  }
  EXPECT_EQ(registry.requests().size(), 5u);
  // "refreshNow" false wins over "refresh_now".
  EXPECT_EQ(refresh(R"({"refreshNow":false,"refresh_now":true})")["status"], "preference_saved");
}

TEST_F(EngineRoutes, SilentRegistryEndsInTimeAndReleasesTheFlag) {
  test_support::HttpPeerProcess registry(404, "", "", {{0, {}, "", true}});
  ASSERT_NE(registry.port(), 0);
  ScopedEnv url("WENDRIX_ACP_REGISTRY_URL", registry.url("/registry.json"));
  ScopedEnv limit("WENDRIX_ACP_REGISTRY_TIMEOUT_MS", "1500");
  const auto t0 = std::chrono::steady_clock::now();
  Json first = refresh(R"({"refreshNow":true})");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(first["status"], "retained_previous");
  EXPECT_EQ(refresh(R"({"refreshNow":true})")["message"],
            "Kept the prior valid registry snapshot: registry returned HTTP 404");
}

TEST_F(EngineRoutes, TwoRefreshesAtOnceMakeOneRequest) {
  // The registry holds the first request without answering.
  test_support::HttpPeerProcess registry(404, "", "", {{0, {}, "", true}});
  ASSERT_NE(registry.port(), 0);
  ScopedEnv url("WENDRIX_ACP_REGISTRY_URL", registry.url("/registry.json"));
  // The held request ends at this limit, well inside the test client's own
  // 20 s (the default limit of 60 s is not).
  ScopedEnv limit("WENDRIX_ACP_REGISTRY_TIMEOUT_MS", "3000");

  // A second connection: one libcurl handle is not shared between threads.
  test_support::http::Client other(client_->port());
  other.set_default_headers({token_});
  test_support::http::Reply first;
  std::thread held([&] { first = other.post("/api/engines/registry-refresh", R"({"refreshNow":true})"); });
  const bool reached = registry.wait_for_requests(1);
  Json second = refresh(R"({"refreshNow":true})");
  held.join();
  ASSERT_TRUE(reached);
  EXPECT_EQ(second["status"], "retained_previous");
  EXPECT_EQ(second["message"], "Kept the prior valid registry snapshot: a registry refresh is already running");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(Json::parse(first.body)["status"], "retained_previous");
  EXPECT_EQ(registry.requests().size(), 1u);
  // The flag is free again: the next refresh reaches the registry.
  EXPECT_EQ(refresh(R"({"refreshNow":true})")["message"],
            "Kept the prior valid registry snapshot: registry returned HTTP 404");
}

// A catalogue tree on disk: a cached registry copy with its metadata,
// managed installations (one whose registry entry is gone), negotiated ACP
// settings and registry entries for each readiness rule.
TEST_F(EngineRoutes, FixtureTreeGivesTheProjectionRules) {
  const auto p = paths();
  const std::string host(ec::kHostPlatform);
  const std::string sha(64, 'a');
  auto agent = [](const std::string& id, Json distribution) {
    return Json{{"id", id},           {"name", "Agent " + id},    {"version", "1.2.0"}, {"description", "Does."},
                {"authors", {"Acme"}}, {"license", " Apache-2.0 "}, {"distribution", std::move(distribution)}};
  };
  auto binary = [](Json platforms) { return Json{{"binary", std::move(platforms)}}; };
  Json doc = {{"version", "2.0.0"},
              {"agents",
               {agent("acme-agent", {{"npx", {{"package", "acme-agent@1.2.0"}, {"args", {"--acp"}}}}}),
                agent("claude-acp", {{"npx", {{"package", "claude-acp@1.2.0"}}}}),
                agent("unsigned", binary({{host, {{"archive", "https://e.test/u.tgz"}, {"cmd", "./u"}}}})),
                agent("signed", binary({{"darwin-aarch64", {{"archive", "https://e.test/d.tgz"}, {"cmd", "./d"}}},
                                        {host, {{"archive", "https://e.test/s.tgz"}, {"cmd", "./s"}, {"sha256", sha}}}})),
                agent("elsewhere", binary({{"darwin-aarch64", {{"archive", "https://e.test/e.tgz"}, {"cmd", "./e"}}}})),
                agent("uvtool", {{"uvx", {{"package", "uvtool==1.2.0"}}}}),
                agent("opts", {{"npx", {{"package", "opts@1.2.0"}}}})}}};
  doc["agents"][6]["license"] = "Proprietary";
  test_support::write_file(p.registry_cache, doc.dump());
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_TRUE(ec::write_registry_metadata(p.registry_metadata, {now - 3600, 0, std::string("\"t1\""), std::nullopt}));
  test_support::write_installed_manifest(p.engines_dir / "acme-agent" / "1.2.0", "registry:acme-agent", "1.2.0", true);
  test_support::write_installed_manifest(p.engines_dir / "gone" / "1.0.0", "registry:gone", "1.0.0", true, "1.0.0",
                                         R"({"kind":"official_registry","registry_id":"gone","registry_version":"1"})");
  auto select = [](const std::string& category, const std::string& kind, const std::string& current,
                   std::vector<std::pair<std::string, std::string>> values) {
    Json v = Json::array();
    for (auto& [value, name] : values) v.push_back({{"value", value}, {"name", name}});
    return Json{{"id", category + kind}, {"name", category}, {"category", category},
                {"kind", kind},          {"currentValue", current}, {"values", v}};
  };
  Json settings = {{"schemaVersion", 1},
                   {"engine", "registry:opts"},
                   {"engineVersion", "1.2.0"},
                   {"capabilities", {{"models", "supported"}, {"modes", "supported"}}},
                   {"sessionConfigOptions",
                    {select("model_config", "select", "x", {{"x", "X"}}),
                     select("mode", "toggle", "t", {{"t", "T"}}),
                     select("model", "select", "m2", {{"m1", "Model One"}, {"m2", "Model Two"}}),
                     select("mode", "select", "b", {{"a", "A1"}, {"b", "B"}, {"a", "A2"}}),
                     select("thought_level", "select", "high", {{"low", "Low"}, {"high", "High"}})}},
                   {"updatedAtUnixSeconds", 1}};
  test_support::write_file(ec::negotiated_settings_path(p.negotiated_dir, "registry:opts", "1.2.0"), settings.dump());
  // No "uv" anywhere on the search path.
  ScopedEnv path("PATH", (test_support::sandbox() / "empty-bin").string());

  const Json all = engines();
  const Json& s = all["source"];
  EXPECT_EQ(s["kind"], "registry");
  EXPECT_EQ(s["status"], "fresh");
  EXPECT_EQ(s["message"], "Using cached official ACP Registry schema 2.0.0.");
  EXPECT_EQ(s["fetched_at"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(s["expires_at"], "1970-01-02T00:00:00Z");
  EXPECT_EQ(s["etag"], "\"t1\"");
  EXPECT_EQ(s["fresh"], true);
  EXPECT_EQ(s["offline"], false);
  ASSERT_EQ(all["engines"].size(), 7u + 7u + 1u);
  for (const auto& e : all["engines"]) EXPECT_EQ(keys_of(e), kEngineMembers) << e["id"];
  auto engine = [&](const std::string& id) -> const Json& {
    const Json* e = find(all, id);
    EXPECT_TRUE(e) << id;
    static const Json none = Json::object();
    return e ? *e : none;
  };
  const std::string engines_dir = p.engines_dir.string();
  const std::string host_arch = host.substr(host.find('-') + 1);

  // A managed installation of a listed registry agent.
  const Json& acme = engine("registry:acme-agent");
  EXPECT_EQ(acme["readiness"], "ready");
  EXPECT_EQ(acme["installed_version"], "1.2.0");
  EXPECT_EQ(acme["latest_version"], "1.2.0");
  EXPECT_EQ(acme["open_source"], true);
  EXPECT_EQ(acme["managed"], true);
  EXPECT_EQ(acme["managed_install"], true);
  EXPECT_EQ(acme["managed_update"], true);
  EXPECT_EQ(acme["ready"], true);
  EXPECT_EQ(acme["source"]["status"], "available");
  EXPECT_EQ(acme["source"]["fresh"], true);
  EXPECT_EQ(acme["distributions"],
            Json::array({{{"kind", "npm"}, {"package", "acme-agent@1.2.0"}, {"version", "1.2.0"}, {"url", ""},
                          {"sha256", ""}, {"platform", "linux"}, {"arch", host_arch}, {"runtime", "node"},
                          {"destination", engines_dir + "/acme-agent/1.2.0"}, {"integrity", "version-pinned"},
                          {"command", "npx --yes acme-agent@1.2.0"}, {"args", {"--acp"}}, {"managed", true},
                          {"verified", true}}}));

  // A managed installation whose registry entry has gone.
  const Json& gone = engine("registry:gone");
  EXPECT_EQ(gone["readiness"], "ready");
  EXPECT_EQ(gone["status"], "Ready (registry entry removed)");
  EXPECT_EQ(gone["message"],
            "This pinned engine is no longer present in the official ACP Registry. It remains launchable, but managed "
            "install and update are disabled until the entry returns or a custom command is supplied.");
  EXPECT_EQ(gone["source"]["kind"], "installed");
  EXPECT_EQ(gone["source"]["status"], "removed");
  EXPECT_EQ(gone["managed_install"], false);
  EXPECT_EQ(gone["managed_update"], false);
  EXPECT_EQ(gone["available"], true);

  // A registry adapter of a built-in engine.
  const Json& adapter = engine("registry:claude-acp");
  EXPECT_EQ(adapter["source"]["status"], "alias");
  EXPECT_EQ(adapter["source"]["message"],
            "The compatibility alias \"claude-acp\" resolves to built-in claude-code; this namespaced registry "
            "adapter remains separately selectable.");
  EXPECT_EQ(engine("claude-code")["aliases"], Json::array({"claude-acp"}));

  // Host native archives with and without a checksum, and none for this host.
  const Json& unsigned_only = engine("registry:unsigned");
  EXPECT_EQ(unsigned_only["readiness"], "unverified");
  EXPECT_EQ(unsigned_only["status"], "Unverified");
  EXPECT_EQ(unsigned_only["message"],
            "The Linux native archive has no SHA-256 checksum. Wendrix will not manage this installation; use an "
            "externally installed executable or custom command.");
  EXPECT_EQ(unsigned_only["managed_install"], false);
  EXPECT_EQ(unsigned_only["host_supported"], true);
  const Json& u = unsigned_only["distributions"][0];
  EXPECT_EQ(u["kind"], "binary");
  EXPECT_EQ(u["platform"], host);
  EXPECT_EQ(u["arch"], host_arch);
  EXPECT_EQ(u["sha256"], "");
  EXPECT_EQ(u["integrity"], "unverified");
  EXPECT_EQ(u["verified"], false);
  EXPECT_EQ(u["managed"], false);
  EXPECT_EQ(u["destination"], engines_dir + "/unsigned/1.2.0");

  const Json& sig = engine("registry:signed");
  EXPECT_EQ(sig["readiness"], "not-installed");
  EXPECT_EQ(sig["managed_install"], true);
  ASSERT_EQ(sig["distributions"].size(), 2u);
  EXPECT_EQ(sig["distributions"][0]["arch"], "aarch64");
  EXPECT_EQ(sig["distributions"][0]["managed"], false);
  EXPECT_EQ(sig["distributions"][1]["sha256"], sha);
  EXPECT_EQ(sig["distributions"][1]["integrity"], "sha256");
  EXPECT_EQ(sig["distributions"][1]["managed"], true);

  const Json& elsewhere = engine("registry:elsewhere");
  EXPECT_EQ(elsewhere["readiness"], "unsupported-on-host");
  EXPECT_EQ(elsewhere["status"], "Unsupported on Linux");
  EXPECT_EQ(elsewhere["message"], "The registry entry ships no distribution that runs on Linux.");
  EXPECT_EQ(elsewhere["host_supported"], false);

  const Json& uv = engine("registry:uvtool");
  EXPECT_EQ(uv["readiness"], "runtime-missing");
  EXPECT_EQ(uv["message"], "The required Node or uv runtime is not available.");
  EXPECT_EQ(uv["distributions"][0]["command"], "uvx uvtool==1.2.0");

  // Option lists from the negotiated settings file.
  const Json& opts = engine("registry:opts");
  EXPECT_EQ(opts["open_source"], false);
  EXPECT_EQ(opts["efforts"], Json::array({"low", "high"}));
  EXPECT_EQ(opts["default_model"], "m2");
  EXPECT_EQ(opts["models"],
            Json::array({{{"id", "m1"}, {"label", "Model One"}, {"kind", "acp"}, {"efforts", {"low", "high"}},
                          {"default_effort", "high"}},
                         {{"id", "m2"}, {"label", "Model Two"}, {"kind", "acp"}, {"efforts", {"low", "high"}},
                          {"default_effort", "high"}}}));
  EXPECT_EQ(opts["modes"], Json::array({"a", "b", "a"}));
  EXPECT_EQ(opts["mode_labels"].dump(), R"({"a":"A2","b":"B"})");
  EXPECT_EQ(opts["default_mode"], "b");
  EXPECT_EQ(opts["speeds"], Json::array());
  EXPECT_EQ(opts["default_speed"], "");
}

TEST_F(EngineRoutes, MuseReleaseVersions) {
  const fs::path prog = test_support::sandbox() / "muse-bin";
  test_support::write_file(prog, "#!/bin/sh\n");
  fs::permissions(prog, fs::perms::owner_all);
  ScopedEnv muse("WENDRIX_MUSE_PATH", prog.string());
  const fs::path cli = test_support::sandbox() / "cli";
  ScopedEnv cli_home("WENDRIX_CLI_HOME", cli.string());
  struct Case {
    std::string installed;  // ".muse-version", none when empty
    std::optional<std::string> latest;
    std::string readiness;
  };
  for (const Case& c : std::vector<Case>{{"1.2.3-R4", std::string("1.2.3-R5"), "update-available"},
                                         {"1.2.3-R4", std::string("1.2.3-R4"), "ready"},
                                         {"1.2.3-R4", std::nullopt, "ready"},
                                         {"", std::string("1.2.3-R5"), "ready"}}) {
    fs::remove_all(cli);
    if (!c.installed.empty()) test_support::write_file(cli / "muse" / ".muse-version", c.installed + "\n");
    backend::muse_release::store_latest_version(c.latest);
    const Json all = engines();
    const Json* m = find(all, "muse");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["readiness"], c.readiness) << c.installed << " " << c.latest.value_or("-");
    EXPECT_EQ((*m)["update_available"], c.readiness == "update-available");
    EXPECT_EQ((*m)["ready"], true);
    EXPECT_EQ((*m)["installed_version"], c.installed);
    EXPECT_EQ((*m)["latest_version"], c.latest.value_or(""));
  }
  backend::muse_release::store_latest_version(std::nullopt);
}

// The registry status by origin, due time and switch, and the legacy entries
// of built-in engines, on catalogues loaded at a chosen time.
TEST(CatalogueProjection, RegistryStatusAndLegacyEntries) {
  namespace api = core::engine_catalog_api;
  const auto p = paths();
  const std::uint64_t checked = 1'000'000;
  ASSERT_TRUE(ec::write_registry_metadata(p.registry_metadata, {checked, std::nullopt, std::nullopt, std::nullopt}));
  struct Case {
    bool cached;
    std::uint64_t now;
    bool enabled;
    std::string status, message;
  };
  for (const Case& c : std::vector<Case>{
           {false, checked + 10, false, "offline", "Using embedded ACP Registry schema 1.0.0."},
           {false, checked + 86'400, true, "offline",
            "Using embedded ACP Registry schema 1.0.0 while a conditional background refresh is due."},
           {true, checked + 86'399, false, "fresh", "Using cached official ACP Registry schema 2.0.0."},
           {true, checked + 86'400, false, "stale",
            "Using cached official ACP Registry schema 2.0.0; network refresh is disabled."},
           {true, checked + 86'400, true, "stale",
            "Using cached official ACP Registry schema 2.0.0; a conditional background refresh is due."}}) {
    std::filesystem::remove(p.registry_cache);
    if (c.cached) {
      Json a = {{"id", "solo"},       {"name", "Solo"},       {"version", "1.0.0"},
                {"description", "D"}, {"authors", {"A"}},      {"license", "MIT"},
                {"distribution", {{"npx", {{"package", "solo@1.0.0"}}}}}};
      test_support::write_file(p.registry_cache, Json({{"version", "2.0.0"}, {"agents", {a}}}).dump());
    }
    auto catalog = ec::EngineCatalog::load_offline_at(p, c.now);
    ASSERT_TRUE(catalog) << catalog.error().message;
    const Json s = api::project_catalogue(*catalog, p, Json(), false, c.enabled)["source"];
    EXPECT_EQ(s["status"], c.status) << c.message;
    EXPECT_EQ(s["message"], c.message);
    EXPECT_EQ(s["fresh"], c.status == "fresh");
    EXPECT_EQ(s["offline"], !c.cached);
    EXPECT_EQ(s["refreshEnabled"], c.enabled);
    EXPECT_EQ(s["fetched_at"], "");
    EXPECT_EQ(s["expires_at"], "");
  }

  auto catalog = ec::EngineCatalog::load_offline_at(p, checked);
  ASSERT_TRUE(catalog);
  const Json legacy = {{"claude-code", {{"displayName", "   "}, {"available", true}, {"install_hint", "npm i x"}}},
                       {"codex", {{"displayName", " Codex X "}, {"available", "yes"}, {"pty_ok", 1}}}};
  const Json all = api::project_catalogue(*catalog, p, legacy, false, false);
  const Json& claude = all["engines"][0];
  EXPECT_EQ(claude["displayName"], catalog->definitions[0].display_name);
  EXPECT_EQ(claude["readiness"], "ready");
  EXPECT_EQ(claude["ready"], true);
  EXPECT_EQ(claude["install_hint"], "npm i x");
  const Json& codex = all["engines"][2];
  EXPECT_EQ(codex["displayName"], " Codex X ");
  EXPECT_EQ(codex["available"], false) << "only a JSON boolean counts";
  EXPECT_EQ(codex["pty_ok"], 1);
  EXPECT_EQ(codex["mcp"], "");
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
