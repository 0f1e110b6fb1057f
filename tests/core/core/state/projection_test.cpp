#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "panes/agent_pty.hpp"
#include "backend/engine_driver.hpp"
#include "core/state/projection.hpp"
#include "core/reported_model.hpp"
#include "core/state/store.hpp"
#include "core/subagents.hpp"
#include "support/env.hpp"

namespace {

using core::store::Json;
using core::store::RawState;
using core::store::Store;
namespace projection = core::projection;

Store fixture_store() {
  auto path = test_support::program_root() / "state.json";
  test_support::write_file(path, test_support::read_file(test_support::source_dir() / "tests/fixtures/store/projection.json"));
  return Store::load_from(path);
}

struct TestPane {
  std::shared_ptr<agent_pty::TerminalChannel> channel = std::make_shared<agent_pty::TerminalChannel>();
  agent_pty::AgentInjectHandle handle{agent_pty::TerminalEndpoint{channel}, std::chrono::steady_clock::now()};
  std::string id;
  TestPane(std::string agent, agent_pty::Activity a) : id(std::move(agent)) {
    handle.set_activity(a);
    agent_pty::PANE_REGISTRY.insert(id, handle);
  }
  ~TestPane() { agent_pty::unregister_pane(id, handle.created_at()); }
};

const Json& by_id(const Json& list, const std::string& id) {
  for (const auto& e : list)
    if (e.value("id", "") == id) return e;
  static const Json none;
  ADD_FAILURE() << "no entry " << id;
  return none;
}

void expect_no_private_keys(const Json& v) {
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) {
      EXPECT_NE(k, "mcp_token");
      EXPECT_FALSE(!k.empty() && k[0] == '_') << k;
    }
  }
}

class Projection : public testing::Test {
 protected:
  void TearDown() override {
    core::reported_model::GLOBAL_CACHE().clear();
    core::subagents::GLOBAL_CACHE().clear();
  }
};

TEST_F(Projection, FixtureStateWithoutAnySecretOrPrivateKey) {
  Store s = fixture_store();
  TestPane a1("a1", agent_pty::Activity::Working);
  TestPane a2("a2", agent_pty::Activity::Working);  // idle agent: never asked
  TestPane b2("b2", agent_pty::Activity::Finished);
  b2.handle.set_alive(false);
  core::reported_model::GLOBAL_CACHE().store("a1", {"gpt-5.6-sol", 1712345678000});
  core::subagents::GLOBAL_CACHE().store("a1", {{"s1", "", "Explore things", "Explore", "running", 1, "t", 7}});

  Json doc = projection::public_state(s, projection::RegistryActivity{});
  const std::string text = doc.dump();
  for (const char* secret : {"0123456789abcdef0123456789abcdef", "link-secret-token", "secret inbox", "wxmcp_secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  std::vector<std::string> top;
  for (const auto& [k, v] : doc.items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"workspaces", "agents", "goals", "efforts", "permissionModes"}));
  EXPECT_EQ(doc["efforts"], Json::parse(R"(["low","medium","high","xhigh","max","ultracode"])"));
  EXPECT_EQ(doc["permissionModes"], Json::parse(R"(["manual","acceptEdits","plan","auto","bypassPermissions","dontAsk"])"));

  ASSERT_EQ(doc["agents"].size(), 4u);
  for (const auto& a : doc["agents"]) expect_no_private_keys(a);
  const Json& e1 = by_id(doc["agents"], "a1");
  EXPECT_EQ(e1[""], "empty key");
  EXPECT_EQ(e1["activity"], "working");
  EXPECT_EQ(e1["mail_hold_count"], 2);
  EXPECT_EQ(e1["mail_hold_class"], "full");
  EXPECT_EQ(e1["reported_model"], "gpt-5.6-sol");
  EXPECT_EQ(e1["reported_model_at"], 1712345678000);
  EXPECT_EQ(e1["subagents"].dump(),
            R"([{"id":"s1","parent_id":"","name":"Explore things","role":"Explore","status":"running","depth":1,"transcript":"t","updated_at_ms":7}])");
  std::vector<std::string> tail;
  for (const auto& [k, v] : e1.items()) tail.push_back(k);
  tail.erase(tail.begin(), tail.end() - 6);
  EXPECT_EQ(tail, (std::vector<std::string>{"activity", "mail_hold_count", "mail_hold_class", "reported_model",
                                            "reported_model_at", "subagents"}));

  const Json& e2 = by_id(doc["agents"], "a2");
  EXPECT_EQ(e2["activity"], "offline");
  EXPECT_EQ(e2["mail_hold_class"], "too-large");
  EXPECT_TRUE(e2["reported_model"].is_null());
  EXPECT_TRUE(e2["reported_model_at"].is_null());
  EXPECT_EQ(e2["subagents"], Json::array());
  EXPECT_EQ(by_id(doc["agents"], "b1")["activity"], "offline");  // running, no pane
  EXPECT_EQ(by_id(doc["agents"], "b1")["mail_hold_class"], "unknown");
  EXPECT_EQ(by_id(doc["agents"], "b2")["activity"], "offline");  // pane down

  ASSERT_EQ(doc["workspaces"].size(), 4u);
  const Json& w1 = by_id(doc["workspaces"], "w1");
  EXPECT_EQ(w1["ue_link"], Json::parse(R"({"mirror_enabled":true})"));
  EXPECT_EQ(w1["_private_ws"], "kept");
  EXPECT_EQ(w1["lead_id"], "a1");
  EXPECT_EQ(w1["conduct_defaults"]["speed"], "standard");
  EXPECT_EQ(w1.back(), "a1");
  EXPECT_TRUE(by_id(doc["workspaces"], "w2")["lead_id"].is_null());

  const Json& w3 = by_id(doc["workspaces"], "w3");
  EXPECT_EQ(w3["ue_mcp_settings"]["backend"], "native");
  EXPECT_EQ(w3["ue_mcp_settings"]["status"], Json::parse(R"({"state":"ok"})"));
  EXPECT_EQ(w3["ue_mcp_settings"]["extra"], "x");
  EXPECT_EQ(w3["ue_mcp_settings"]["bridge_plugin_port"], 41002);
  const Json& w4 = by_id(doc["workspaces"], "w4");
  EXPECT_EQ(w4["ue_mcp_settings"]["native_port"], "abc");
  EXPECT_EQ(w4["ue_mcp_settings"]["use_if_needed"], true);
  EXPECT_EQ(w4["ue_mcp_settings"]["backend"], "bridge");

  ASSERT_EQ(doc["goals"].size(), 2u);
  EXPECT_EQ(doc["goals"][1], "odd goal");

  // The stored record keeps its secrets and gets the normalised Unreal
  // settings, without being marked for saving.
  RawState after = s.snapshot();
  EXPECT_EQ(after.workspaces["w1"]["ue_link"]["token"], "link-secret-token");
  EXPECT_EQ(after.workspaces["w3"]["ue_mcp_settings"].dump(),
            R"({"use_if_needed":true,"native_port":41001,"bridge_plugin_port":41002,"bridge_rc_port":41003,"proxy_port":41004})");
  EXPECT_EQ(after.workspaces["w4"]["ue_mcp_settings"], Json::parse(R"({"native_port":"abc","use_if_needed":"yes"})"));
  EXPECT_FALSE(s.dirty());
}

// The state route's kept bytes against a fresh projection after each kind of
// change the document reads.
TEST_F(Projection, KeptStateReplyFollowsEveryChange) {
  Store s = fixture_store();
  const auto codex_file = backend::engine_driver::codex_model_cache_path();
  std::filesystem::remove(codex_file);
  auto fresh = [&] {
    return projection::public_state(s, projection::RegistryActivity{})
        .dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  projection::StateReplyCache cache;
  // The first read stores w3's normalised Unreal settings (which drop its
  // unknown key: later reads no longer show it).
  EXPECT_NE(cache.reply(s)->find("\"extra\":\"x\""), std::string::npos);
  EXPECT_EQ(s.snapshot().workspaces["w3"]["ue_mcp_settings"]["bridge_plugin_port"], 41002);
  EXPECT_EQ(*cache.reply(s), fresh());
  EXPECT_FALSE(s.dirty());

  std::optional<TestPane> pane;
  auto codex_models = [&](const char* level) {
    std::filesystem::create_directories(codex_file.parent_path());
    test_support::write_file(codex_file, std::string(R"({"models":[{"slug":"gpt-5.6-terra","supported_reasoning_levels":[")") +
                                             level + R"("],"default_reasoning_level":")" + level + R"("}]})");
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"workspace write", [&] { s.with_write([](RawState& st) { st.workspaces["w2"]["name"] = "Renamed"; }); }},
      {"agent write", [&] { s.with_write([](RawState& st) { st.agents["a2"]["task"] = "new task"; }); }},
      {"goal change", [&] { s.with_write([](RawState& st) { st.goals["g1"]["status"] = "done"; }); }},
      {"pane registered", [&] { pane.emplace("a1", agent_pty::Activity::Waiting); }},
      {"pane activity", [&] { pane->handle.set_activity(agent_pty::Activity::Working); }},
      {"pane down", [&] { pane->handle.set_alive(false); }},
      {"pane up again", [&] { pane->handle.set_alive(true); }},
      {"pane gone", [&] { pane.reset(); }},
      {"reported model", [&] { core::reported_model::GLOBAL_CACHE().store("b1", {"sonnet-x", 17}); }},
      {"sub-agents", [&] { core::subagents::GLOBAL_CACHE().store("b1", {{"s9", "", "Look", "Explore", "running", 1, "t", 3}}); }},
      {"codex model cache written", [&] { codex_models("minimal"); }},
      {"codex model cache rewritten", [&] { codex_models("low"); }},
      {"codex model cache removed", [&] { std::filesystem::remove(codex_file); }},
      {"unreal settings changed", [&] {
         s.with_write([](RawState& st) { st.workspaces["w4"]["ue_mcp_settings"] = {{"use_if_needed", true}}; });
       }},
  };
  std::string before = *cache.reply(s);
  for (const auto& [what, apply] : changes) {
    apply();
    auto after = cache.reply(s);
    EXPECT_NE(*after, before) << what << ": the change shows";
    EXPECT_EQ(*after, fresh()) << what;
    // Nothing changed since: the same bytes are handed out again.
    auto kept = cache.reply(s);
    EXPECT_EQ(cache.reply(s), kept) << what;
    EXPECT_EQ(*kept, fresh()) << what;
    before = *kept;
  }
  // The new Unreal settings were normalised and stored once, still unsaved.
  EXPECT_EQ(s.snapshot().workspaces["w4"]["ue_mcp_settings"]["use_if_needed"], true);
  EXPECT_TRUE(s.snapshot().workspaces["w4"]["ue_mcp_settings"].contains("proxy_port"));
  EXPECT_FALSE(s.dirty());
}

// A state read takes only the read lock: it goes on while another reader
// holds the record.
TEST_F(Projection, StateReplyGoesOnBesideAnotherReader) {
  Store s = fixture_store();
  projection::StateReplyCache cache;
  cache.reply(s);  // the one write-back of normalised settings
  s.with_write([](RawState& st) { st.agents["a2"]["task"] = "changed"; });
  s.with_read([&](const RawState&) {
    auto reply = std::async(std::launch::async, [&] { return cache.reply(s); });
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(reply.get()->find("changed"), std::string::npos);
  });
}

TEST_F(Projection, DummyFleetReplacesSubagentsAndActivity) {
  ::setenv("WENDRIX_DUMMY_SUBAGENTS", "", 1);
  Store s = fixture_store();
  Json doc = projection::public_state(s, projection::RegistryActivity{});
  ::unsetenv("WENDRIX_DUMMY_SUBAGENTS");
  for (const auto& a : doc["agents"]) {
    const std::string id = a["id"];
    ASSERT_EQ(a["subagents"].size(), 6u) << id;
    EXPECT_EQ(a["subagents"][5]["parent_id"], "dummy-" + id + "-1");
    EXPECT_EQ(a["subagents"][5]["depth"], 2);
    unsigned sum = 0;
    for (unsigned char c : id) sum += c;
    EXPECT_EQ(a["activity"], (std::vector<std::string>{"working", "idle", "finished"}[sum % 3]));
  }
  auto fleet = projection::dummy_subagent_fleet("x");
  const std::string& t = fleet[0].transcript;
  EXPECT_EQ(t.rfind("## Research per-engine skills support\n\nFabricated transcript", 0), 0u);
  EXPECT_NE(t.find("| finding 07 | `~/.agents/skills/very/long/path/component-7/SKILL.md` verified against the local "
                   "install | status OK |\n"),
            std::string::npos);
  EXPECT_EQ(fleet[4].role, "");
}

RawState state_of(const std::string& text) {
  RawState s;
  Json j = Json::parse(text);
  for (const char* k : {"workspaces", "agents", "goals"})
    if (j.contains(k)) (k == std::string("workspaces") ? s.workspaces : k == std::string("agents") ? s.agents : s.goals) = j[k];
  return s;
}

TEST(ConductDefaults, FirstAgentIsTheFallbackWithoutALead) {
  RawState s = state_of(R"({"workspaces":{"w":{"engine":"claude-code"}},)"
                        R"("agents":{"x":{"workspace_id":"o","model":"opus"},"a":{"workspace_id":"w","model":"sonnet","effort":"high"},"b":{"workspace_id":"w","model":"haiku"}}})");
  EXPECT_EQ(projection::conduct_defaults_raw(s, "w").dump(),
            R"({"model":"sonnet","effort":"high","speed":"standard","permission_mode":"manual","engine":"claude-code","use_agents":2})");
}

TEST(ConductDefaults, EmptyStoredDefaultsComeFromTheNewestGoal) {
  RawState s = state_of(R"({"workspaces":{"w":{"engine":"claude-code","conduct_defaults":{}}},)"
                        R"("goals":{"old":{"workspace_id":"w","created_at":1,"agent_defaults":{"model":"haiku"},"requested_agents":2},)"
                        R"("new":{"workspace_id":"w","created_at":9,"agent_defaults":{"model":"sonnet","permission_mode":"plan"},"requested_agents":"4"},)"
                        R"("other":{"workspace_id":"z","created_at":99,"agent_defaults":{"model":"x"}}}})");
  Json d = projection::conduct_defaults_raw(s, "w");
  EXPECT_EQ(d["model"], "sonnet");
  EXPECT_EQ(d["permission_mode"], "plan");
  EXPECT_EQ(d["use_agents"], 4);
  EXPECT_EQ(d["effort"], "medium");
}

TEST(ConductDefaults, EngineProfileRules) {
  struct Case {
    const char* workspace;
    const char* field;
    const char* expected;
  } cases[] = {
      {R"({"engine":"codex","conduct_defaults":{"speed":"turbo"}})", "speed", "standard"},
      {R"({"engine":"grok","conduct_defaults":{"speed":"turbo"}})", "speed", "turbo"},
      {R"({"engine":"my-engine","conduct_defaults":{"permission_mode":"plan"}})", "permission_mode", "manual"},
      {R"({"engine":"my-engine","conduct_defaults":{"speed":"x"}})", "speed", "x"},
      {R"({"engine":"my-engine"})", "speed", ""},
      {R"({"engine":"grok","conduct_defaults":{"effort":"max"}})", "effort", "medium"},
      {R"({"engine":"opencode","conduct_defaults":{"effort":"high"}})", "effort", ""},
      {R"({"engine":"kimi-code","conduct_defaults":{"model":"kimi-k2.7-code-highspeed"}})", "model",
       "kimi-code/kimi-for-coding-highspeed"},
      {R"({"engine":"kimi-code","conduct_defaults":{"model":"kimi-k3"}})", "effort", "high"},
      {R"({"engine":"kimi-code","conduct_defaults":{"model":"kimi-k3","effort":"medium"}})", "effort", "low"},
      {R"({"engine":"kimi-code"})", "model", "kimi-code/k3"},
      {R"({"engine":"codex"})", "model", "gpt-5.6-sol"},
      {R"({"engine":"codex"})", "permission_mode", "read-only"},
      {R"({"engine":"codex","conduct_defaults":{"effort":"bogus"}})", "effort", "medium"},
      {R"({"engine":"muse","conduct_defaults":{"effort":"bogus"}})", "effort", "medium"},
      {R"({"conduct_defaults":{"engine":"grok"}})", "engine", "grok"},
      {R"({})", "engine", "claude-code"},
  };
  for (const auto& c : cases) {
    RawState s = state_of(std::string(R"({"workspaces":{"w":)") + c.workspace + "}}");
    EXPECT_EQ(projection::conduct_defaults_raw(s, "w")[c.field], c.expected) << c.workspace;
  }
}

TEST(ConductDefaults, AgentCountReading) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {{R"("0")", 1}, {R"(" 7 ")", 7}, {"40", 12}, {"true", 1}, {R"("abc")", 3},
               {R"("+")", 3}, {"-5", 1},    {"2.9", 2},  {"null", 3},   {"[5]", 3}};
  for (const auto& c : cases) {
    RawState s = state_of(std::string(R"({"workspaces":{"w":{"conduct_defaults":{"use_agents":)") + c.value +
                          R"(}}},"agents":{"a":{"workspace_id":"w"},"b":{"workspace_id":"w"},"c":{"workspace_id":"w"}}})");
    EXPECT_EQ(projection::conduct_defaults_raw(s, "w")["use_agents"], c.expected) << c.value;
  }
}

TEST(ConductDefaults, LeadEngineIsIgnoredButAnOverrideEngineWins) {
  RawState s = state_of(R"({"workspaces":{"w":{"engine":"claude-code"}}})");
  Json lead = {{"engine", "grok"}, {"model", "sonnet"}, {"permission_mode", "plan"}};
  Json d = projection::conduct_defaults_with(s, "w", &lead, nullptr);
  EXPECT_EQ(d["engine"], "claude-code");
  EXPECT_EQ(d["model"], "sonnet");
  EXPECT_EQ(d["permission_mode"], "plan");
  Json overrides = {{"engine", "grok"}, {"model", nullptr}, {"use_agents", 3}};
  d = projection::conduct_defaults_with(s, "w", &lead, &overrides);
  EXPECT_EQ(d["engine"], "grok");
  EXPECT_EQ(d["permission_mode"], "ask");
  EXPECT_EQ(d["use_agents"], 3);
}

TEST(ConductDefaults, TextForms) {
  EXPECT_EQ(projection::py_str(Json(nullptr)), "None");
  EXPECT_EQ(projection::py_str(Json(true)), "True");
  EXPECT_EQ(projection::py_str(Json(false)), "False");
  EXPECT_EQ(projection::py_str(Json(12)), "12");
  EXPECT_EQ(projection::py_str(Json("x y")), "x y");
  EXPECT_EQ(projection::py_str(Json::parse(R"({"a":[1,"b"]})")), R"({"a":[1,"b"]})");
  Json empty = "", zero = 0, some = "s";
  EXPECT_EQ(projection::or_str(&empty, &zero, "d"), "d");
  EXPECT_EQ(projection::or_str(&empty, &some, "d"), "s");
  EXPECT_EQ(projection::or_str(nullptr, nullptr, "d"), "d");
}

}  // namespace
