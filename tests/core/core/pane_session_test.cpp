// Pane session routes through real HTTP, and the binding rules behind them.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "backend/session.hpp"
#include "core.hpp"
#include "core/state/session_state.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/http_client.hpp"

namespace {

using Json = nlohmann::ordered_json;
using test_support::http::Client;
namespace fs = std::filesystem;
namespace ss = core::session_state;

const std::string N1 = "11111111111111111111111111111111";
const std::string N2 = "22222222222222222222222222222222";
const std::string N3 = "33333333333333333333333333333333";
const std::string N4 = "44444444444444444444444444444444";
const std::string UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string UUID2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json bound(Json agent, const std::string& engine, const std::string& cwd, const std::string& nonce,
           const std::string& id, bool ready, bool pending, std::uint64_t issued = 1) {
  agent["_session_id"] = id;
  agent["_session_workspace_id"] = agent["workspace_id"];
  agent["_session_engine"] = engine;
  agent["_session_engine_version"] = "";
  agent["_session_engine_source"] = "builtin";
  agent["_session_cwd"] = cwd;
  agent["_session_resume_strategy"] = "provider-session-id";
  agent["_session_nonce"] = nonce;
  agent["_session_ready"] = ready;
  agent["_session_issued_at_ms"] = issued;
  if (pending) agent["_session_launch_generation"] = nonce;
  return agent;
}

class PaneSessions : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    ws_ = test_support::sandbox() / "ws";
    fs::create_directories(ws_);
    const std::string w = ws_.string();
    auto a = [](const char* id, const char* engine) {
      return Json{{"id", id}, {"workspace_id", "w1"}, {"engine", engine}, {"status", "idle"}};
    };
    Json running_ag = a("ag2", "antigravity");
    running_ag["status"] = "running";
    Json agents = {
        {"cc", bound(a("cc", "claude-code"), "claude-code", w, N1, UUID, false, true)},
        {"oc", bound(a("oc", "opencode"), "opencode", w, N2, "", false, true)},
        {"oc2", bound(a("oc2", "opencode"), "opencode", w, N3, "", false, true)},
        {"cx", a("cx", "codex")},
        {"ag1", bound(a("ag1", "antigravity"), "antigravity", w, N4, "", false, true, now_ms())},
        {"ag2", bound(running_ag, "antigravity", w, N2, "", true, false)},
        {"cl", a("cl", "claude-code")},
        {"plain", a("plain", "claude-code")}};
    Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", w}}}}},
                  {"agents", agents},
                  {"goals", Json::object()},
                  {"schedules", Json::object()},
                  {"companion", Json::object()}};
    ASSERT_NO_FATAL_FAILURE(start_core(state));
  }

  test_support::http::Reply post(const std::string& aid, const std::string& route, const Json& body) {
    return client_->post("/api/agents/" + aid + "/" + route, body.is_null() ? "" : body.dump());
  }
  static Json parse(const test_support::http::Reply& r) { return Json::parse(r.body); }

  fs::path ws_;
};

TEST_F(PaneSessions, ReadyConfirmsAPendingLaunchOnce) {
  auto stale = post("cc", "pane-ready", {{"session_generation", N2}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(parse(stale), Json({{"detail", "stale agent launch generation"}}));

  const auto writes = core_->store().writes();
  auto ok = post("cc", "pane-ready", {{"session_generation", N1}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(parse(ok), Json({{"ok", true}}));
  Json a = agent("cc");
  EXPECT_EQ(a["status"], "running");
  EXPECT_FALSE(a.contains("_session_launch_generation"));
  EXPECT_EQ(a["_session_ready"], true);
  EXPECT_GT(core_->store().writes(), writes) << "saved at once";

  // Confirmed: the same generation is stale for ready and session reports,
  // while keep-running and stop still apply.
  EXPECT_EQ(post("cc", "pane-ready", {{"session_generation", N1}}).status, 409);
  EXPECT_EQ(post("cc", "pane-session", {{"session_generation", N1}, {"session_id", UUID2}}).status, 409);
  EXPECT_EQ(post("cc", "pane-preserve", {{"session_generation", N1}}).status, 200);
  EXPECT_EQ(post("cc", "pane-stopped", {{"session_generation", N1}}).status, 200);
  EXPECT_EQ(agent("cc")["status"], "idle");
  EXPECT_EQ(parse(client_->get("/api/agents/cc/session-restorable")), Json({{"restorable", true}}));
}

TEST_F(PaneSessions, ReadyWaitsForTheCaptureLog) {
  auto early = post("oc", "pane-ready", {{"session_generation", N2}});
  EXPECT_EQ(early.status, 425);
  EXPECT_EQ(parse(early), Json({{"detail", "exact CLI session id is not available yet"}}));
  EXPECT_EQ(agent("oc")["_session_launch_generation"], N2);

  const fs::path log = core_->store().mcp_cache_path / "sessions" / "captures" / "oc" / (N2 + ".jsonl");
  fs::create_directories(log.parent_path());
  Json rec = {{"agent_id", "oc"}, {"engine", "opencode"}, {"nonce", N2}, {"cwd", ws_.string()},
              {"session_id", "ses_abc123"}, {"parent_id", nullptr}};
  test_support::write_file(log, rec.dump() + "\n");
  EXPECT_EQ(post("oc", "pane-ready", {{"session_generation", N2}}).status, 200);
  EXPECT_EQ(agent("oc")["_session_id"], "ses_abc123");
  EXPECT_EQ(agent("oc")["status"], "running");
}

TEST_F(PaneSessions, SessionReportsAreCheckedAndLoggedOnlyByShape) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  auto empty = post("oc2", "pane-session", nullptr);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(parse(empty), Json({{"detail", "invalid structured session id"}}));
  EXPECT_EQ(post("oc2", "pane-session", {{"session_generation", N1}, {"session_id", "ses_x"}}).status, 409);
  EXPECT_EQ(post("oc2", "pane-session", {{"session_generation", N3}, {"session_id", "ses bad"}}).status, 400);
  EXPECT_EQ(post("oc2", "pane-session", {{"session_generation", N3}, {"session_id", UUID}}).status, 400);
  EXPECT_EQ(post("oc2", "pane-session", {{"session_generation", N3}, {"session_id", "ses_ab-c_9"}, {"engine_version", 5}})
                .status,
            200);
  EXPECT_EQ(agent("oc2")["_session_id"], "ses_ab-c_9");
  EXPECT_EQ(agent("oc2")["_session_ready"], true);
  EXPECT_EQ(agent("oc2")["_session_launch_generation"], N3) << "a session report keeps the launch pending";

  EXPECT_EQ(post("cc", "pane-session", {{"session_generation", N1}, {"session_id", "ab-cd_ef"}}).status, 400);
  spdlog::set_default_logger(previous);
  std::string logged;
  for (const auto& line : sink->last_formatted()) logged += line;
  EXPECT_NE(logged.find("reported_len=8 reported_shape=\"-_\""), std::string::npos) << logged;
  EXPECT_EQ(logged.find("ab-cd_ef"), std::string::npos);
  EXPECT_EQ(logged.find("ses bad"), std::string::npos);
}

TEST_F(PaneSessions, StopPreserveRestoreAndDiscard) {
  auto none = post("cc", "pane-stopped", {{"session_generation", ""}});
  EXPECT_EQ(none.status, 200);
  Json a = agent("cc");
  EXPECT_EQ(a["status"], "idle");
  EXPECT_FALSE(a.contains("_session_launch_generation"));
  EXPECT_EQ(a["_session_nonce"], N1) << "binding untouched";

  auto unknown = post("ghost", "pane-stopped", nullptr);
  EXPECT_EQ(unknown.status, 409);
  EXPECT_EQ(parse(unknown), Json({{"detail", "stale agent pane"}}));
  EXPECT_EQ(post("cc", "pane-preserve", nullptr).status, 409);
  EXPECT_EQ(post("cc", "pane-preserve", {{"session_generation", N2}}).status, 409);

  // Antigravity sharing its folder with a running pane of the same engine:
  // final at once, without an id.
  EXPECT_EQ(post("ag1", "pane-stopped", {{"session_generation", N4}}).status, 200);
  EXPECT_EQ(agent("ag1")["_session_id"], "");
  EXPECT_EQ(agent("ag1")["_session_ready"], true);

  // opencode without a capture: the stop waits.
  auto waiting = post("oc", "pane-stopped", {{"session_generation", N2}});
  EXPECT_EQ(waiting.status, 425);
  EXPECT_EQ(parse(waiting), Json({{"detail", "waiting for the CLI to expose its exact session id"}}));

  EXPECT_EQ(client_->get("/api/agents/ghost/session-restorable").status, 404);
  EXPECT_EQ(parse(client_->get("/api/agents/plain/session-restorable")), Json({{"restorable", false}}));
  EXPECT_EQ(parse(post("ghost", "session-discard", nullptr)), Json({{"ok", true}}));
  EXPECT_EQ(post("cc", "session-discard", nullptr).status, 200);
  const Json discarded = agent("cc");
  for (auto it = discarded.begin(); it != discarded.end(); ++it)
    EXPECT_NE(it.key().rfind("_session_", 0), 0u) << it.key();
  EXPECT_EQ(client_->get("/api/agents/cc/pane-ready").status, 405);
}

TEST_F(PaneSessions, ClaudeConversationsAndRebind) {
  const fs::path project = fs::path(test_support::home_dir()) / ".claude" / "projects" /
                           backend::session::claude_project_slug(ws_.string());
  fs::create_directories(project);
  test_support::write_file(project / (UUID2 + ".jsonl"),
                           R"({"type":"user","message":{"content":[{"text":"  fix the\nbuild  "}]}})" "\n");
  test_support::write_file(project / "notes.txt", "x");

  auto listed = client_->get("/api/agents/cl/claude-conversations");
  ASSERT_EQ(listed.status, 200) << listed.body;
  Json convs = parse(listed)["conversations"];
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0]["id"], UUID2);
  EXPECT_EQ(convs[0]["preview"], "fix the build");

  EXPECT_EQ(parse(client_->get("/api/agents/cx/claude-conversations")),
            Json({{"detail", "resume picking is Claude-only for now"}}));
  auto unknown = client_->get("/api/agents/ghost/claude-conversations");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(parse(unknown), Json({{"detail", "unknown agent"}}));

  struct Case {
    const char* aid;
    Json body;
    const char* detail;
  } refusals[] = {
      {"ghost", {{"session_id", UUID2}}, "unknown agent"},
      {"cl", {{"session_id", 7}}, "not a Claude conversation id"},
      {"cx", {{"session_id", UUID2}}, "resume picking is Claude-only for now"},
      {"cl", {{"session_id", UUID}}, "that conversation is not filed for this folder"},
      {"ag2", {{"session_id", UUID2}}, "resume picking is Claude-only for now"},
  };
  for (const auto& c : refusals) {
    auto r = post(c.aid, "rebind-session", c.body);
    EXPECT_EQ(r.status, 400) << c.aid;
    EXPECT_EQ(parse(r), Json({{"detail", c.detail}})) << c.aid;
  }
  core_->store().with_write([](core::store::RawState& st) { st.agents["cl"]["status"] = "running"; });
  EXPECT_EQ(parse(post("cl", "rebind-session", {{"session_id", UUID2}}))["detail"],
            "stop the agent first \u2014 a live pane owns its conversation");
  core_->store().with_write([](core::store::RawState& st) { st.agents["cl"]["status"] = "idle"; });

  EXPECT_EQ(post("cl", "rebind-session", {{"session_id", UUID2}}).status, 200);
  Json a = agent("cl");
  EXPECT_EQ(a["_session_id"], UUID2);
  EXPECT_EQ(a["_session_ready"], true);
  EXPECT_EQ(a["_session_resume_strategy"], "provider-session-id");
  EXPECT_EQ(parse(client_->get("/api/agents/cl/session-restorable")), Json({{"restorable", true}}));
}

TEST_F(PaneSessions, EditingTheFolderDropsTheSavedSession) {
  auto renamed = client_->request("PATCH", "/api/agents/cc", Json({{"name", "Renamed"}}).dump());
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(agent("cc")["_session_nonce"], N1);
  const fs::path other = test_support::sandbox() / "other";
  auto moved = client_->request("PATCH", "/api/agents/cc", Json({{"cwd", other.string()}}).dump());
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_FALSE(agent("cc").contains("_session_nonce"));
  EXPECT_FALSE(agent("cc").contains("_session_launch_generation"));
}

TEST_F(PaneSessions, DeletingAnAgentRemovesItsCaptureData) {
  const fs::path sessions = core_->store().mcp_cache_path / "sessions";
  test_support::write_file(sessions / "captures" / "oc" / (N2 + ".jsonl"), "{}\n");
  test_support::write_file(sessions / "runtime" / "opencode" / "oc" / N2 / "tui.json", "{}");
  test_support::write_file(sessions / "captures" / "oc2" / (N3 + ".jsonl"), "{}\n");
  EXPECT_EQ(client_->request("DELETE", "/api/agents/oc").status, 200);
  EXPECT_FALSE(fs::exists(sessions / "captures" / "oc"));
  EXPECT_FALSE(fs::exists(sessions / "runtime" / "opencode" / "oc"));
  EXPECT_TRUE(fs::exists(sessions / "captures" / "oc2" / (N3 + ".jsonl")));
}

TEST(SessionBinding, WriteKeepsPlacesAndReportsChanges) {
  Json rec = {{"id", "a"}, {"_session_nonce", "old"}, {"name", "n"}};
  ss::PersistedSession b;
  b.id = "x";
  b.nonce = "n1";
  b.issued_at_ms = 5;
  EXPECT_TRUE(ss::write_binding(rec, b));
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "_session_nonce", "name", "_session_id", "_session_workspace_id",
                                            "_session_engine", "_session_engine_version", "_session_engine_source",
                                            "_session_cwd", "_session_resume_strategy", "_session_ready",
                                            "_session_issued_at_ms"}));
  EXPECT_FALSE(ss::write_binding(rec, b)) << "same binding twice: unchanged";
  for (Json v : {Json(1.5), Json(-3)}) {
    rec["_session_issued_at_ms"] = v;
    EXPECT_EQ(ss::read_binding(rec).issued_at_ms, 0u) << v.dump();
  }
  rec["_session_launch_generation"] = "n1";
  EXPECT_TRUE(ss::clear_binding(rec));
  EXPECT_EQ(rec, Json({{"id", "a"}, {"name", "n"}}));
  EXPECT_FALSE(ss::clear_binding(rec));
}

TEST(SessionBinding, CaptureGraceAndIdShapes) {
  EXPECT_FALSE(ss::antigravity_capture_grace_expired_at(1000, 1000 + 599'999));
  EXPECT_TRUE(ss::antigravity_capture_grace_expired_at(1000, 1000 + 600'000));
  EXPECT_FALSE(ss::antigravity_capture_grace_expired_at(5000, 1000));
  EXPECT_EQ(ss::session_id_shape("ab-cd_ef"), "-_");
  EXPECT_EQ(ss::session_id_shape("--a_b"), "----_");
  EXPECT_EQ(ss::session_id_shape("!!secret!!"), "??") << "nothing but separators and masks";
  EXPECT_EQ(ss::session_id_shape(std::string(40, '-')).size(), 16u);
}

TEST(SessionBinding, IdentityChangeClearsTheBinding) {
  core::store::RawState st;
  st.workspaces["w1"] = {{"path", "/p"}};
  st.agents["a"] = bound({{"workspace_id", "w1"}}, "claude-code", "/p", N1, UUID, true, false);
  auto before = ss::effective_identity(st, "a");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->engine, "claude-code");
  EXPECT_EQ(before->cwd, "/p");
  EXPECT_FALSE(ss::clear_if_identity_changed(st, "a", before));
  EXPECT_TRUE(st.agents["a"].contains("_session_id"));
  st.agents["a"]["cwd"] = "/q";
  EXPECT_TRUE(ss::clear_if_identity_changed(st, "a", before));
  EXPECT_FALSE(st.agents["a"].contains("_session_id"));
  st.agents["b"] = bound({{"workspace_id", "w1"}}, "claude-code", "/p", N1, UUID, true, false);
  EXPECT_TRUE(ss::clear_if_identity_changed(st, "b", std::nullopt));
}

}  // namespace
