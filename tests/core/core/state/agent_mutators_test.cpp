// The validated agent writes: shared helpers by tables, and creation, batch
// creation, update and delete through real HTTP against a core on loopback.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <future>
#include <variant>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "core.hpp"
#include "core/team/ask.hpp"
#include "core/engines/engine_catalog.hpp"
#include "core/state/mutators.hpp"
#include "core/state/store.hpp"
#include "support/catalog_tree.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/http_recorder.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_support::http::Reply;
namespace fs = std::filesystem;
namespace mut = core::mutators;

Json parse(const Reply& r) { return Json::parse(r.body, nullptr, false); }

bool hex_of_length(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// ---------------------------------------------------------------- helpers

TEST(MutatorHelpers, IdsPathsTiersAndVersions) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const std::string id = mut::uuid8();
    EXPECT_TRUE(hex_of_length(id, 8)) << id;
    ids.insert(id);
  }
  EXPECT_GT(ids.size(), 45u);

  EXPECT_EQ(mut::norm_path("  C:\\Users\\ÄDA\\Proj  "), "c:/users/Äda/proj");

  const std::string home = test_support::home_dir().string();
  const std::vector<std::pair<std::string, std::string>> expand = {
      {"~", home},
      {"~/code/x", home + "/code/x"},
      {"~\\code", home + "/code"},
      {"~bob/x", "~bob/x"},
      {"/a/~/b", "/a/~/b"},
      {" ~/x", " ~/x"},
  };
  for (const auto& [in, out] : expand) EXPECT_EQ(mut::expanduser(in), out) << in;

  const std::vector<std::pair<std::string, std::string>> tiers = {
      {"smart", "smart"}, {" SMART ", "smart"}, {"Smart", "smart"}, {"", "standard"}, {"smarter", "standard"}};
  for (const auto& [in, out] : tiers) EXPECT_EQ(mut::normalize_tier(in), out) << in;

  for (const char* ok : {"5.4", "10.27", "0.0"}) EXPECT_EQ(mut::association_version(ok), std::optional<std::string>(ok));
  for (const char* bad : {"5", "5.", ".4", "5.4.1", " 5.4", "5.4 ", "UE_5.4", "5.x", ""})
    EXPECT_FALSE(mut::association_version(bad)) << bad;

  const fs::path project = test_support::sandbox() / "Game.uproject";
  const std::vector<std::pair<std::string, std::optional<std::string>>> projects = {
      {R"({"EngineAssociation":"5.4"})", "5.4"},
      {R"({"EngineAssociation":"5.4.1"})", std::nullopt},
      {R"({"EngineAssociation":5.4})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, want] : projects) {
    test_support::write_file(project, text);
    EXPECT_EQ(mut::read_engine(project), want) << text;
  }
  EXPECT_FALSE(mut::read_engine(test_support::sandbox() / "missing.uproject"));
}

TEST(MutatorHelpers, UrlHostPortTable) {
  struct Case {
    const char* url;
    std::optional<std::pair<std::string, int>> want;
  };
  const Case cases[] = {
      {" http://127.0.0.1:8000/mcp ", std::pair<std::string, int>{"127.0.0.1", 8000}},
      {"HTTPS://Example.COM/x", std::pair<std::string, int>{"example.com", 443}},
      {"http://User:pw@Host.test:81/x", std::pair<std::string, int>{"host.test", 81}},
      {"http://a@b@host?q=1", std::pair<std::string, int>{"host", 80}},
      {"http://[::1]:9000/", std::pair<std::string, int>{"::1", 9000}},
      {"http://[FE80::1]:+81", std::pair<std::string, int>{"fe80::1", 81}},
      {"http://[::1]:abc/", std::pair<std::string, int>{"::1", 80}},
      {"https://[::1]:-/", std::pair<std::string, int>{"::1", 443}},
      {"http://[::1]:70000", std::pair<std::string, int>{"::1", 80}},
      {"http://::1:8080/", std::pair<std::string, int>{"::1:8080", 80}},
      {"ws://host:+8080#frag", std::pair<std::string, int>{"host", 8080}},
      {"http://host:", std::nullopt},
      {"http://host:+", std::nullopt},
      {"http://host:-1", std::nullopt},
      {"http://host:70000", std::nullopt},
      {"http://[::1", std::nullopt},
      {"host:80", std::nullopt},
      {"http://", std::nullopt},
      {"http:///path", std::nullopt},
  };
  for (const auto& c : cases) {
    auto hp = mut::url_host_port(c.url);
    ASSERT_EQ(hp.has_value(), c.want.has_value()) << c.url;
    if (!hp) continue;
    EXPECT_EQ(hp->host, c.want->first) << c.url;
    EXPECT_EQ(hp->port, c.want->second) << c.url;
  }
}

TEST(MutatorHelpers, SanitizeLinksTable) {
  const std::set<std::string> valid = {"a", "b", "me"};
  struct Case {
    Json list;
    std::set<std::string> valid;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {Json::parse(R"(["b","a",3,"b","me","zz"])"), valid, {"b", "a"}},
      {Json::parse(R"([null,{"id":"a"},["a"],true])"), valid, {}},
      {Json::array(), valid, {}},
      {Json::parse(R"(["a","b"])"), {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mut::sanitize_links(c.list, "me", c.valid), c.want) << c.list.dump();
}

TEST(MutatorHelpers, FieldMatchAndLeadRules) {
  const Json record = Json::parse(
      R"({"id":"x","workspace_id":"w","name":"Ada","is_lead":true,"graph_x":10,"graph_y":2.5,"links":["b"],"mcp_token":"t","_p":[]})");
  struct Case {
    const char* spec;
    bool match;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"({"name":"Ada","workspace_id":"w","links":["b"]})", true},
      {R"({"name":" Ada "})", false},
      {R"({"is_lead":1})", false},
      {R"({"graph_x":10.0})", false},
      {R"({"graph_y":2.5})", true},
      {R"({"survival_policy":"off"})", false},
      {R"({"links":["b","b"]})", false},
      {R"({"task":"ignored","id":"other"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mut::guide_agent_matches_fields(record, Json::parse(c.spec)), c.match) << c.spec;

  EXPECT_TRUE(mut::public_agent(Json()).is_null());
  EXPECT_TRUE(mut::public_agent(Json("text")).is_null());
  const Json pub = mut::public_agent(record);
  EXPECT_FALSE(pub.contains("mcp_token"));
  EXPECT_FALSE(pub.contains("_p"));
  EXPECT_EQ(pub.begin().key(), "id");

  core::store::RawState st;
  st.agents = Json::parse(R"({"l1":{"id":"l1","workspace_id":"w","is_lead":1},
                              "l2":{"id":"l2","workspace_id":"w","is_lead":true,"name":"Ann"},
                              "o1":{"id":"o1","workspace_id":"o","is_lead":true},
                              "bad":"not an object"})");
  EXPECT_TRUE(mut::workspace_has_lead(st, "w"));
  mut::enforce_single_lead(st, "w", "l1");
  EXPECT_FALSE(mut::workspace_has_lead(st, "w")) << "is_lead 1 is not a lead";
  EXPECT_EQ(st.agents["l2"]["is_lead"], false);
  EXPECT_EQ(st.agents["l2"]["lead_source"], "");
  EXPECT_EQ(st.agents["l1"]["is_lead"], 1);
  EXPECT_EQ(st.agents["o1"]["is_lead"], true);
  EXPECT_EQ(mut::same_workspace_ids(st, "w"), (std::set<std::string>{"l1", "l2"}));
  EXPECT_EQ(mut::unique_agent_name(st), (std::set<std::string>{"", "ann"}));
}

TEST(MutatorHelpers, DefinitionAvailability) {
  // A loopback server is asked once; other hosts are trusted unasked.
  test_support::HttpRecorder sse(200, "text/event-stream", "");
  test_support::HttpRecorder json_ok(200, "application/json", "{}");
  test_support::HttpRecorder plain_rpc(200, "text/plain", "{\"JSONRPC\":\"2.0\"}");
  test_support::HttpRecorder html(200, "text/html", "<html>jsonrpc</html>");
  test_support::HttpRecorder missing(404, "application/json", "{}");
  test_support::HttpRecorder forbidden(403, "application/json", "{}");
  test_support::HttpRecorder not_acceptable(406, "text/plain", "no");
  test_support::HttpRecorder unsupported(415, "text/plain", "no");
  test_support::HttpRecorder broken(500, "application/json", "{}");
  test_support::HttpRecorder redirect(302, "text/plain", "");
  int dead_port = 0;
  {
    test_support::HttpRecorder gone(200);
    dead_port = gone.port();
  }
  struct Case {
    std::string url;
    bool available;
  };
  const std::vector<Case> cases = {
      {sse.url("/mcp"), true},
      {json_ok.url("/mcp"), true},
      {plain_rpc.url("/mcp"), true},
      {html.url("/mcp"), false},
      {missing.url("/mcp"), false},
      {forbidden.url("/mcp"), false},
      {not_acceptable.url("/mcp"), true},
      {unsupported.url("/mcp"), true},
      {broken.url("/mcp"), false},
      {redirect.url("/mcp"), false},
      {"http://localhost:" + std::to_string(dead_port) + "/mcp", false},
      {"https://mcp.example.invalid/x", true},
      {"not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mut::definition_available(Json{{"url", c.url}}), c.available) << c.url;

  ASSERT_EQ(sse.requests().size(), 1u);
  const auto probe = sse.requests()[0];
  EXPECT_EQ(probe.method, "POST");
  EXPECT_EQ(probe.header("Content-Type"), "application/json");
  EXPECT_EQ(probe.header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(probe.body,
            R"({"jsonrpc":"2.0","id":"wendrix-probe","method":"initialize","params":{"protocolVersion":"2024-11-05",)"
            R"("capabilities":{},"clientInfo":{"name":"Wendrix","version":"1"}}})");

  const fs::path tool = test_support::sandbox() / "tool";
  test_support::write_file(tool, "");
  EXPECT_TRUE(mut::definition_available(Json{{"command", " " + tool.string() + " "}}));
  EXPECT_TRUE(mut::definition_available(Json{{"command", "sh"}}));
  EXPECT_FALSE(mut::definition_available(Json{{"command", "no-such-program-here"}, {"url", sse.url("/")}}));
  EXPECT_FALSE(mut::definition_available(Json::object()));
}

// ------------------------------------------------------------ REST routes

const std::vector<std::string> PUBLIC_KEYS = {"id",          "workspace_id", "name",         "engine", "model",
                                              "effort",      "speed",        "permission_mode", "engine_mode",
                                              "role",        "specialty",    "tier",         "is_lead",
                                              "lead_source", "cwd",          "browser_mode", "task",   "status"};

const char* const LEGACY_ID = "0123456789ab";  // ids were 12 digits once
const char* const LEGACY_TOKEN = "0123456789abcdef0123456789abcdef";
const char* const DOOMED_TOKEN = "fedcba9876543210fedcba9876543210";

class AgentRoutes : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    const fs::path ws1 = test_support::sandbox() / "ws1";
    fs::create_directories(ws1);
    Json state = {
        {"workspaces",
         {{"w1",
           {{"id", "w1"},
            {"name", "One"},
            {"path", ws1.string()},
            {"engine", "claude-code"},
            {"conduct_defaults",
             {{"model", "sonnet"}, {"effort", "high"}, {"speed", "fast"}, {"permission_mode", "plan"}}}}},
          {"w2", {{"id", "w2"}, {"name", "Two"}, {"path", (test_support::sandbox() / "ws2").string()}}}}},
        {"agents",
         {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Agent 1"}, {"is_lead", true}, {"lead_source", "manual"}}},
          {"a3", {{"id", "a3"}, {"workspace_id", "w1"}, {"name", "agent 3"}, {"links", {"a1", "cafe0002"}}}},
          {"b2", {{"id", "b2"}, {"workspace_id", "w2"}, {"name", "AGENT 2"}, {"links", {"cafe0002"}}}},
          {"cafe0002",
           {{"id", "cafe0002"}, {"workspace_id", "w1"}, {"name", "Doomed"}, {"mcp_token", DOOMED_TOKEN}}},
          {LEGACY_ID,
           {{"id", LEGACY_ID}, {"workspace_id", "w1"}, {"name", "Legacy"}, {"mcp_token", LEGACY_TOKEN}}}}},
        {"goals", Json::object()},
        {"schedules", Json::object()},
        {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
  }

  Reply create(const Json& body) { return client_->post("/api/agents", body.dump()); }
  Reply patch(const std::string& id, const Json& body) {
    return client_->request("PATCH", "/api/agents/" + id, body.dump());
  }
  Reply batch(const Json& body) { return client_->post("/api/agents/batch", body.dump()); }
  long whoami(const std::string& token) {
    return anon_->get("/team/wx/whoami", {"Authorization: Bearer " + token}).status;
  }
  std::size_t agent_count() {
    return core_->store().with_read([](const core::store::RawState& st) { return st.agents.size(); });
  }
};

TEST_F(AgentRoutes, CreationBuildsTheStoredRecord) {
  auto r = create({{"workspace_id", "w1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json a = parse(r);
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, PUBLIC_KEYS);
  const std::string id = a["id"];
  EXPECT_TRUE(hex_of_length(id, 8)) << id;
  // Default names are unique across workspaces, ignoring case; the model
  // settings come from the workspace's conduct defaults.
  const Json want = {{"workspace_id", "w1"}, {"name", "Agent 4"},   {"engine", ""},        {"model", "sonnet"},
                     {"effort", "high"},     {"speed", "fast"},     {"permission_mode", "plan"},
                     {"engine_mode", ""},    {"role", ""},          {"specialty", ""},     {"tier", "standard"},
                     {"is_lead", false},     {"lead_source", ""},   {"cwd", ""},           {"browser_mode", "off"},
                     {"task", ""},           {"status", "idle"}};
  for (const auto& [k, v] : want.items()) EXPECT_EQ(a[k], v) << k;
  EXPECT_EQ(r.body.find("mcp_token"), std::string::npos);
  EXPECT_EQ(r.body.find("\"_"), std::string::npos);

  // The stored record keeps its token and queue, and the token works at once.
  const Json stored = agent(id);
  EXPECT_EQ(stored["_pending_prompts"], Json::array());
  ASSERT_TRUE(stored["mcp_token"].is_string());
  EXPECT_TRUE(hex_of_length(stored["mcp_token"], 32));
  EXPECT_EQ(whoami(stored["mcp_token"]), 200);
  EXPECT_EQ(whoami(LEGACY_TOKEN), 200) << "a stored 12-digit id still loads";
  EXPECT_EQ(parse(create({{"workspace_id", "w2"}}))["name"], "Agent 5");
}

TEST_F(AgentRoutes, CreationErrorsAndNormalisation) {
  const std::vector<std::pair<Json, std::string>> errors = {
      {{{"workspace_id", "w1"}, {"engine", "no-such-engine"}}, "unknown or unavailable engine: no-such-engine"},
      {{{"workspace_id", "nope"}, {"engine", " no-such-engine "}}, "unknown or unavailable engine: no-such-engine"},
      {{{"workspace_id", "nope"}}, "unknown workspace"},
      {{{"workspace_id", " w1"}}, "unknown workspace"},
      {{{"workspace_id", 1}}, "unknown workspace"},
      {{{"workspace_id", "w1"}, {"cwd", "relative/dir"}}, "cannot create path: the path must be absolute"},
  };
  const auto before = agent_count();
  for (const auto& [body, detail] : errors) {
    auto r = create(body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.body, Json({{"detail", detail}}).dump()) << body.dump();
  }
  EXPECT_EQ(agent_count(), before);

  const std::string home = test_support::home_dir().string();
  struct Case {
    Json body;
    Json want;  // members the reply must hold
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {{{"engine", " codex "}, {"model", ""}}, {{"engine", ""}, {"model", "sonnet"}}, {}},
      {{{"engine", "codex"}, {"model", "m1"}, {"effort", 3}}, {{"engine", "codex"}, {"model", "m1"}, {"effort", "high"}}, {}},
      {{{"name", "   "}}, {{"name", ""}}, {}},
      {{{"name", " Ada "}, {"tier", " SMART "}}, {{"name", "Ada"}, {"tier", "smart"}}, {}},
      {{{"role", " Reviewer "}, {"specialty", "SECURITY"}}, {{"role", "reviewer"}, {"specialty", "security"}}, {}},
      {{{"role", "Juggler"}, {"specialty", "security"}}, {{"role", "Juggler"}, {"specialty", ""}}, {}},
      {{{"browser_mode", "Visible"}}, {{"browser_mode", "off"}}, {}},
      {{{"browser_mode", "shared"}}, {{"browser_mode", "off"}}, {}},
      {{{"browser_mode", "headless"}, {"engine_mode", "x"}}, {{"browser_mode", "headless"}, {"engine_mode", "x"}}, {}},
      {{{"graph_x", "10"}, {"graph_y", 2.5}}, {{"graph_y", 2.5}}, {"graph_x", "links"}},
      {{{"links", {"a3", "b2", 5, "a3", "nobody"}}}, {{"links", {"a3"}}}, {}},
      {{{"cwd", " ~/proj "}}, {{"cwd", home + "/proj"}}, {}},
      {{{"is_lead", 0}}, {{"is_lead", false}, {"lead_source", ""}}, {}},
      {{{"is_lead", ""}}, {{"is_lead", false}}, {}},
      {{{"is_lead", Json::array()}}, {{"is_lead", false}}, {}},
      {{{"is_lead", 2}}, {{"is_lead", true}, {"lead_source", "manual"}}, {}},
  };
  for (const auto& c : cases) {
    Json body = c.body;
    body["workspace_id"] = "w1";
    auto r = create(body);
    ASSERT_EQ(r.status, 200) << body.dump() << r.body;
    const Json a = parse(r);
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(a[k], v) << body.dump() << " " << k;
    for (const auto& k : c.absent) EXPECT_FALSE(a.contains(k)) << body.dump() << " " << k;
  }
  EXPECT_FALSE(fs::exists(home + "/proj")) << "creation does not make the folder";
  EXPECT_FALSE(fs::exists(test_support::home_dir() / "relative")) << "nor a refused one";
}

TEST_F(AgentRoutes, ASecondLeadDemotesTheFirst) {
  auto r = create({{"workspace_id", "w1"}, {"is_lead", "yes"}, {"name", "Boss"}});
  ASSERT_EQ(r.status, 200);
  const std::string boss = parse(r)["id"];
  EXPECT_EQ(parse(r)["lead_source"], "manual");
  EXPECT_EQ(agent("a1")["is_lead"], false);
  EXPECT_EQ(agent("a1")["lead_source"], "");
  EXPECT_EQ(agent("a3")["is_lead"], false) << "every teammate gets the members";
  EXPECT_FALSE(agent("b2").contains("is_lead")) << "other workspaces are untouched";

  // Update: a new lead takes over; null demotes.
  EXPECT_EQ(parse(patch("a3", {{"is_lead", true}}))["lead_source"], "manual");
  EXPECT_EQ(agent(boss)["is_lead"], false);
  auto down = parse(patch("a3", {{"is_lead", nullptr}}));
  EXPECT_EQ(down["is_lead"], false);
  EXPECT_EQ(down["lead_source"], "");
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

const std::string RID = "0123456789abcdef0123456789abcdef";

TEST_F(AgentRoutes, BatchIsIdempotentAndFingerprinted) {
  const Json body = {{"workspace_id", " w1 "},
                     {"request_id", RID},
                     {"agents",
                      {{{"id", "aaaa0001"}, {"name", "Ada"}, {"tier", "smart"}, {"role", "builder"}},
                       {{"workspace_id", "w2"}, {"id", "aaaa0002"}, {"links", {"aaaa0001"}}, {"is_lead", true}}}}};
  const auto before = agent_count();
  auto first = batch(body);
  ASSERT_EQ(first.status, 200) << first.body;
  const Json reply = parse(first);
  ASSERT_EQ(reply["agents"].size(), 2u);
  EXPECT_EQ(reply.begin().key(), "agents");
  EXPECT_EQ(reply["request_id"], RID);
  EXPECT_EQ(reply["agents"][0]["id"], "aaaa0001");
  EXPECT_EQ(reply["agents"][1]["id"], "aaaa0002");
  EXPECT_EQ(reply["agents"][1]["name"], "Agent 4");
  EXPECT_EQ(reply["agents"][1]["links"], Json({"aaaa0001"}));
  EXPECT_EQ(first.body.find("_guide"), std::string::npos);
  EXPECT_EQ(agent_count(), before + 2);
  EXPECT_EQ(whoami(agent("aaaa0002")["mcp_token"]), 200);

  // The digest of the compact request, "id" swap-removed and the workspace set.
  const std::string canonical =
      R"(["w1",[["aaaa0001",{"role":"builder","name":"Ada","tier":"smart","workspace_id":"w1"}],)"
      R"(["aaaa0002",{"workspace_id":"w1","is_lead":true,"links":["aaaa0001"]}]]])";
  EXPECT_EQ(agent("aaaa0001")["_guide_create_fingerprint"], sha256_hex(canonical));
  EXPECT_EQ(agent("aaaa0002")["_guide_create_batch"], RID);

  auto again = batch(body);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(agent_count(), before + 2);

  Json renamed = body;
  renamed["agents"][0]["name"] = "Eve";
  Json shorter = body;
  shorter["agents"].erase(1);
  for (const Json& other : {renamed, shorter}) {
    auto r = batch(other);
    EXPECT_EQ(r.status, 409) << other.dump();
    EXPECT_EQ(r.body, R"({"detail":"batch request id was already used by a different operation"})");
  }
  // A changed record no longer answers a repeat.
  ASSERT_EQ(patch("aaaa0001", {{"tier", "standard"}}).status, 200);
  EXPECT_EQ(batch(body).status, 409);
  EXPECT_EQ(agent("aaaa0001")["name"], "Ada");
}

TEST_F(AgentRoutes, BatchRefusalsLeaveNoTrace) {
  auto spec = [](const std::string& id, Json extra = Json::object()) {
    Json s = {{"id", id}};
    for (const auto& [k, v] : extra.items()) s[k] = v;
    return s;
  };
  Json thirteen = Json::array();
  for (int i = 0; i < 13; ++i) thirteen.push_back(spec("bbbb00" + std::to_string(10 + i)));
  const std::vector<std::tuple<Json, long, std::string>> cases = {
      {{{"workspace_id", "  "}, {"request_id", RID}, {"agents", {spec("bbbb0001")}}}, 400, "unknown workspace"},
      {{{"workspace_id", "w1"}, {"request_id", "0123456789ABCDEF0123456789ABCDEF"}, {"agents", {spec("bbbb0001")}}},
       400, "invalid batch request id"},
      {{{"workspace_id", "w1"}, {"request_id", RID.substr(1)}, {"agents", {spec("bbbb0001")}}}, 400,
       "invalid batch request id"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", Json::object()}}, 400, "agents must be an array"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", Json::array()}}, 400,
       "agents must contain at least one specification"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", thirteen}}, 400,
       "too many agents in one batch (13 > 12 max)"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("bbbb0001"), 5}}}, 400,
       "every agent must be an object"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("AB12CD34")}}}, 400,
       "invalid client-generated agent id"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("ab12cd3")}}}, 400,
       "invalid client-generated agent id"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", Json::array({Json{{"name", "no id"}}})}}, 400,
       "invalid client-generated agent id"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("bbbb0001"), spec("bbbb0001")}}}, 400,
       "agent id `bbbb0001` appears more than once"},
      {{{"workspace_id", "nope"}, {"request_id", RID}, {"agents", {spec("bbbb0001")}}}, 400, "unknown workspace"},
      {{{"workspace_id", "w1"},
        {"request_id", RID},
        {"agents", {spec("bbbb0001"), spec("bbbb0002"), spec("bbbb0003", {{"engine", "no-such-engine"}})}}},
       400, "unknown or unavailable engine: no-such-engine"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("bbbb0001"), spec("cafe0002")}}}, 409,
       "agent id `cafe0002` already exists"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("bbbb0001", {{"name", " Ada "}})}}}, 400,
       "agent `bbbb0001` fields would change during core normalization"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("bbbb0001", {{"is_lead", 1}})}}}, 400,
       "agent `bbbb0001` fields would change during core normalization"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("bbbb0001", {{"cwd", "~/x"}})}}}, 400,
       "agent `bbbb0001` fields would change during core normalization"},
      {{{"workspace_id", "w1"},
        {"request_id", RID},
        {"agents", {spec("bbbb0001", {{"links", {"bbbb0002"}}}), spec("bbbb0002")}}},
       400, "agent `bbbb0001` fields would change during core normalization"},
      {{{"workspace_id", "w1"}, {"request_id", RID}, {"agents", {spec("bbbb0001", {{"survival_policy", "off"}})}}}, 400,
       "agent `bbbb0001` fields would change during core normalization"},
  };
  const std::string before = core_->store().snapshot().to_compact();
  const auto tokens = core_->store().tokens().size();
  for (const auto& [body, status, detail] : cases) {
    auto r = batch(body);
    EXPECT_EQ(r.status, status) << body.dump();
    EXPECT_EQ(r.body, Json({{"detail", detail}}).dump()) << body.dump();
  }
  EXPECT_EQ(core_->store().snapshot().to_compact(), before);
  EXPECT_EQ(core_->store().tokens().size(), tokens);

  // A failed request id can be used again, and two leads leave the second.
  const Json leads = {{"workspace_id", "w1"},
                      {"request_id", RID},
                      {"agents", {spec("bbbb0001", {{"is_lead", true}}), spec("bbbb0002", {{"is_lead", true}})}}};
  auto made = batch(leads);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(parse(made)["agents"][0]["name"], "Agent 4");
  EXPECT_EQ(parse(made)["agents"][1]["name"], "Agent 5");
  EXPECT_EQ(agent("bbbb0001")["is_lead"], false);
  EXPECT_EQ(agent("bbbb0002")["is_lead"], true);
  EXPECT_EQ(batch(leads).status, 409) << "the demoted first record no longer matches";
}

TEST_F(AgentRoutes, UpdateEngineSwitchesAndDefaults) {
  // Codex's effort comes from its model cache.
  test_support::write_file(backend::engine_driver::codex_model_cache_path(),
                           R"({"models":[{"slug":"gpt-5.6-sol","supported_reasoning_levels":["low","xhigh"],)"
                           R"("default_reasoning_level":"xhigh"}]})");
  ASSERT_EQ(patch("a3", {{"model", "old"}, {"engine_mode", "x"}, {"permission_mode", "yolo"}}).status, 200);
  struct Case {
    Json patch;
    Json want;
  };
  const std::vector<Case> cases = {
      {{{"engine", "codex"}},
       {{"engine", "codex"}, {"model", "gpt-5.6-sol"}, {"effort", "xhigh"}, {"speed", "standard"},
        {"permission_mode", "read-only"}, {"engine_mode", ""}}},
      {{{"engine", "codex"}, {"model", "m"}}, {{"model", "m"}, {"effort", "xhigh"}, {"permission_mode", "read-only"}}},
      {{{"engine", "claude-code"}},
       {{"engine", "claude-code"}, {"model", "opus"}, {"effort", "medium"}, {"permission_mode", "manual"}}},
      {{{"engine", "opencode"}, {"speed", 7}},
       {{"model", "lmstudio/qwen/qwen3.6-35b-a3b"}, {"effort", ""}, {"speed", 7}, {"permission_mode", "ask"}}},
      {{{"engine", "antigravity"}}, {{"model", ""}, {"effort", ""}, {"permission_mode", "ask"}}},
      {{{"engine", nullptr}}, {{"engine", ""}, {"model", ""}}},
      {{{"engine", "muse"}}, {{"engine", "muse"}, {"model", "muse-spark-1.3"}, {"effort", "high"}}},
      {{{"engine", false}}, {{"engine", ""}, {"model", "muse-spark-1.3"}}},
      {{{"engine", "grok"}}, {{"engine", "grok"}, {"model", "grok-4.6"}}},
      {{{"engine", " codex "}}, {{"engine", "grok"}}},
      {{{"engine", true}}, {{"engine", "grok"}}},
      {{{"engine", "kimi-code"}, {"model", nullptr}}, {{"engine", "kimi-code"}, {"model", "grok-4.6"}, {"effort", "high"}}},
  };
  for (const auto& c : cases) {
    auto r = patch("a3", c.patch);
    ASSERT_EQ(r.status, 200) << c.patch.dump() << r.body;
    const Json a = parse(r);
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(a[k], v) << c.patch.dump() << " " << k;
  }
  auto unknown = patch("a3", {{"engine", " no-such-engine "}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"detail":"unknown or unavailable engine: no-such-engine"})");

  // An engine of the catalogue resets the settings the patch leaves out.
  auto paths = core::engine_catalog::EngineCatalogPaths::for_current_user().value();
  test_support::write_installed_manifest(paths.engines_dir / "z" / "1", "registry:zeta", "1.0.0", true, "1.0.0",
                                         R"({"kind":"official_registry","registry_id":"zeta","registry_version":"1"})");
  auto custom = parse(patch("a3", {{"engine", "registry:zeta"}, {"effort", "low"}}));
  EXPECT_EQ(custom["engine"], "registry:zeta");
  EXPECT_EQ(custom["model"], "");
  EXPECT_EQ(custom["effort"], "low");
  EXPECT_EQ(custom["speed"], "");
  EXPECT_EQ(custom["permission_mode"], "manual");
}

TEST_F(AgentRoutes, UpdateMembersTable) {
  ASSERT_EQ(patch("a3", {{"role", "builder"}, {"specialty", "Frontend / UI"}}).status, 200);
  EXPECT_EQ(agent("a3")["specialty"], "frontend");
  const std::string home = test_support::home_dir().string();
  struct Case {
    Json patch;
    Json want;
  };
  const std::vector<Case> cases = {
      {{{"name", nullptr}}, {{"name", "agent 3"}}},
      {{{"name", "  Ada  "}}, {{"name", "Ada"}}},
      {{{"name", std::string(64, 'n')}}, {{"name", std::string(64, 'n')}}},
      {{{"name", "ADA"}}, {{"name", "ADA"}}},
      {{{"role", "Reviewer"}}, {{"role", "reviewer"}, {"specialty", ""}}},
      {{{"specialty", "Security"}}, {{"role", "reviewer"}, {"specialty", "security"}}},
      {{{"role", "builder"}, {"specialty", "backend"}}, {{"role", "builder"}, {"specialty", "backend"}}},
      {{{"role", 5}}, {{"role", ""}, {"specialty", ""}}},
      {{{"specialty", "x"}}, {{"specialty", ""}}},
      {{{"tier", "Smart"}}, {{"tier", "smart"}}},
      {{{"tier", 5}}, {{"tier", "standard"}}},
      {{{"browser_mode", "shared"}}, {{"browser_mode", "shared"}}},
      {{{"browser_mode", "Shared"}}, {{"browser_mode", "shared"}}},
      {{{"survival_policy", "always"}}, {{"survival_policy", "online"}}},
      {{{"survival_policy", 1}}, {{"survival_policy", "online"}}},
      {{{"survival_policy", "whatever"}}, {{"survival_policy", "off"}}},
      {{{"links", {"a3", "a1", "b2", "a1", 3}}}, {{"links", {"a1"}}}},
      {{{"links", "a1"}}, {{"links", {"a1"}}}},
      {{{"graph_x", 3}, {"graph_y", "4"}}, {{"graph_x", 3}}},
      {{{"model", 5}, {"effort", nullptr}}, {{"model", 5}}},
      {{{"workspace_id", "w2"}, {"status", "running"}}, {{"workspace_id", "w1"}, {"status", "idle"}}},
      {{{"cwd", " ~/made/here "}}, {{"cwd", home + "/made/here"}}},
      {{{"cwd", 3}}, {{"cwd", ""}}},
      {{{"cwd", "   "}}, {{"cwd", ""}}},
  };
  for (const auto& c : cases) {
    auto r = patch("a3", c.patch);
    ASSERT_EQ(r.status, 200) << c.patch.dump() << r.body;
    const Json a = parse(r);
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(a.value(k, Json()), v) << c.patch.dump() << " " << k;
  }
  EXPECT_TRUE(fs::is_directory(home + "/made/here"));

  ASSERT_EQ(patch("a1", {{"name", "Ärger"}}).status, 200);
  const std::vector<std::tuple<std::string, Json, long, std::string>> errors = {
      {"a3", {{"name", 5}}, 400, "name must be a string"},
      {"a3", {{"name", " \t "}}, 400, "name cannot be empty"},
      {"a3", {{"name", std::string(65, 'n')}}, 400, "name is too long (max 64 characters)"},
      {"a3", {{"name", "two\nlines"}}, 400, "name cannot contain line breaks or control characters"},
      {"a3", {{"name", "tab\there"}}, 400, "name cannot contain line breaks or control characters"},
      {"a3", {{"name", "c\u00851"}}, 400, "name cannot contain line breaks or control characters"},
      {"a3", {{"name", " äRGER "}}, 409, "an agent named \"äRGER\" already exists in this workspace"},
      {"a3", {{"cwd", "rel/dir"}, {"name", 5}}, 400, "cannot create path: the path must be absolute"},
      {"ghost", {{"name", 5}}, 404, "no such agent"},
      {"ghost", {{"engine", "no-such-engine"}}, 400, "unknown or unavailable engine: no-such-engine"},
  };
  for (const auto& [id, body, status, detail] : errors) {
    auto r = patch(id, body);
    EXPECT_EQ(r.status, status) << body.dump();
    EXPECT_EQ(r.body, Json({{"detail", detail}}).dump()) << body.dump();
  }
  EXPECT_EQ(patch("b2", {{"name", "Ärger"}}).status, 200) << "another workspace may use the name";
  EXPECT_EQ(parse(patch(LEGACY_ID, {{"name", "Old timer"}}))["name"], "Old timer");
}

TEST_F(AgentRoutes, RenameNoticeGoesOnlyToARunningAgent) {
  core_->store().with_write([](core::store::RawState& st) {
    st.agents["a3"]["status"] = "running";
    st.agents["a3"]["name"] = "Old";
  });
  ASSERT_EQ(patch("a3", {{"name", "New"}}).status, 200);
  const Json pending = agent("a3")["_pending_prompts"];
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_EQ(pending[0]["key"], "rename:a3");
  EXPECT_EQ(pending[0]["text"],
            "[Wendrix] You have been renamed: you are now \"New\" (previously \"Old\"). Teammates and the wendrix MCP "
            "tools (whoami, list_teammates, send_message, the board) use the new name from now on; no restart is "
            "needed.");
  // A newer rename replaces the notice not yet delivered; the same name none.
  ASSERT_EQ(patch("a3", {{"name", "new"}}).status, 200);
  ASSERT_EQ(patch("a3", {{"name", "new"}}).status, 200);
  const Json later = agent("a3")["_pending_prompts"];
  ASSERT_EQ(later.size(), 1u) << later.dump();
  EXPECT_NE(later[0]["text"].get<std::string>().find("now \"new\" (previously \"New\")"), std::string::npos);

  ASSERT_EQ(patch("a1", {{"name", "Idle one"}}).status, 200);
  const Json idle = agent("a1");
  EXPECT_TRUE(!idle.contains("_pending_prompts") || idle["_pending_prompts"].empty()) << idle.dump();
}

TEST_F(AgentRoutes, DeleteTakesEveryReference) {
  const fs::path cache = core_->store().mcp_cache_path;
  ASSERT_FALSE(cache.empty());
  test_support::write_file(cache / "cafe0002.json", "{}");
  test_support::write_file(cache / "ghost001.json", "{}");
  EXPECT_EQ(whoami(DOOMED_TOKEN), 200);
  // Its parked question ends as discarded.
  auto opened = core::ask::open("cafe0002", "Doomed", "w1", "Go on?", {}, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<core::ask::Parked>(opened));
  std::promise<std::string> outcome;
  std::get<core::ask::Parked>(opened).wait(
      [&](core::ask::AskOutcome o) { outcome.set_value(core::ask::outcome_kind(o)); });

  auto r = client_->request("DELETE", "/api/agents/cafe0002");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_TRUE(agent("cafe0002").is_null());
  EXPECT_EQ(whoami(DOOMED_TOKEN), 401);
  EXPECT_EQ(agent("a3")["links"], Json({"a1"}));
  EXPECT_EQ(agent("b2")["links"], Json({"cafe0002"})) << "links of other workspaces stay";
  EXPECT_FALSE(fs::exists(cache / "cafe0002.json"));
  auto kind = outcome.get_future();
  ASSERT_EQ(kind.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(kind.get(), "discarded");

  // Deleting what is not there succeeds and touches no file.
  EXPECT_EQ(client_->request("DELETE", "/api/agents/cafe0002").body, R"({"ok":true})");
  EXPECT_EQ(client_->request("DELETE", "/api/agents/ghost001").body, R"({"ok":true})");
  EXPECT_TRUE(fs::exists(cache / "ghost001.json"));
  test_support::write_file(cache.parent_path() / "victim.json", "{}");
  EXPECT_EQ(client_->request("DELETE", "/api/agents/..%2Fvictim").body, R"({"ok":true})");
  EXPECT_TRUE(fs::exists(cache.parent_path() / "victim.json"));

  // A 12-digit id from an older state deletes like any other.
  EXPECT_EQ(client_->request("DELETE", std::string("/api/agents/") + LEGACY_ID).body, R"({"ok":true})");
  EXPECT_EQ(whoami(LEGACY_TOKEN), 401);
}

TEST_F(AgentRoutes, HeartbeatAndBoard) {
  const core::store::Store& store = core_->store();
  const std::vector<std::pair<std::string, std::string>> phases = {
      {"  compiling \n\n  tests  ", "compiling tests"}, {"   ", ""}, {std::string(50, 'p'), std::string(48, 'p') + "…"}};
  for (const auto& [text, want] : phases) {
    EXPECT_TRUE(mut::record_heartbeat(store, "a3", text));
    EXPECT_EQ(agent("a3")["phase"], want) << text;
    EXPECT_TRUE(agent("a3")["heartbeat_at"].is_number_float());
  }
  EXPECT_FALSE(mut::record_heartbeat(store, "ghost", "x"));
  EXPECT_TRUE(agent("ghost").is_null());

  const fs::path board = test_support::sandbox() / "ws1" / ".wendrix_board.md";
  EXPECT_EQ(client_->post("/api/workspaces/w1/board", R"({"text":"x"})").body, R"({"ok":true})");
  EXPECT_EQ(test_support::read_file(board), "x");
  EXPECT_EQ(client_->post("/api/workspaces/w1/board", "{}").body, R"({"ok":true})");
  EXPECT_EQ(test_support::read_file(board), "");
  auto missing = client_->post("/api/workspaces/nope/board", R"({"text":"x"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"detail":"no such workspace"})");
}

}  // namespace
