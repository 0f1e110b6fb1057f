// The engines' own session stores (Codex rollouts, Duza Rovi session folders,
// Antigravity's last-conversation cache), capture resolution over them, the
// tree copy and the removal of an agent's capture data. File times are set
// by the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "backend/engine_driver.hpp"
#include "backend/session.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
namespace session = backend::session;
using test_support::write_file;

const std::string NONCE = "0123456789abcdef0123456789abcdef";
const std::string OTHER_NONCE = "fedcba9876543210fedcba9876543210";
const std::string U1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string U2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string U3 = "16fd2706-8baf-433b-82eb-8c7fada847da";

// A fixed launch time; files are dated relative to it.
const std::uint64_t ISSUED = 1'900'000'000'000ULL;

void set_mtime_ms(const fs::path& p, std::int64_t ms) {
  const auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

std::int64_t at(std::int64_t offset_ms) { return static_cast<std::int64_t>(ISSUED) + offset_ms; }

std::string marker(const std::string& nonce) { return "<wendrix-session-owner nonce=\"" + nonce + "\" />"; }

class SessionStores : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = test_support::sandbox() / "ws";
    fs::create_directories(ws_);
  }
  fs::path ws_;
};

// ---- Codex -------------------------------------------------------------

struct Rollout {
  std::string id = U1;
  std::string cwd;  // empty: the workspace
  Json extra_meta = Json::object();
  int marker_line = 2;  // 1-based line of the developer message; 0 for none
  std::string nonce = NONCE;
  std::int64_t mtime_offset = 1000;
};

fs::path write_rollout(const fs::path& ws, const std::string& name, const Rollout& r) {
  const char* home = std::getenv("CODEX_HOME");
  const fs::path file = fs::path(home) / "sessions" / "2026" / "12" / "17" / name;
  Json payload = {{"id", r.id}, {"cwd", r.cwd.empty() ? ws.string() : r.cwd}};
  for (auto& [k, v] : r.extra_meta.items()) payload[k] = v;
  std::string text = Json{{"type", "session_meta"}, {"payload", payload}}.dump() + "\n";
  for (int line = 2; line <= std::max(r.marker_line, 3); ++line) {
    if (line == r.marker_line) {
      Json content = Json::array({Json{{"type", "input_text"}, {"text", "preamble " + marker(r.nonce) + " end"}}});
      text += Json{{"type", "response_item"}, {"payload", {{"role", "developer"}, {"content", content}}}}.dump() + "\n";
    } else {
      text += "{\"type\":\"event_msg\",\"payload\":{}}\n";
    }
  }
  write_file(file, text);
  set_mtime_ms(file, at(r.mtime_offset));
  return file;
}

TEST_F(SessionStores, CodexMarkerRolloutCases) {
  test_support::ScopedEnv codex_home("CODEX_HOME", (test_support::sandbox() / "codex").string());
  struct Case {
    const char* what;
    Rollout r;
    bool found;
  };
  const Case cases[] = {
      {"marker on the second line", {}, true},
      {"marker on line 65", {.marker_line = 65}, true},
      {"marker on line 66", {.marker_line = 66}, false},
      {"another nonce", {.nonce = OTHER_NONCE}, false},
      {"another folder", {.cwd = "/elsewhere"}, false},
      {"forked thread", {.extra_meta = {{"forked_from_id", U2}}}, false},
      {"parent thread", {.extra_meta = {{"parent_thread_id", U2}}}, false},
      {"sub-agent source", {.extra_meta = {{"source", {{"subagent", "review"}}}}}, false},
      {"sub-agent thread source", {.extra_meta = {{"thread_source", "subagent"}}}, false},
      {"written 299 s before the launch", {.mtime_offset = -299'000}, true},
      {"written 301 s before the launch", {.mtime_offset = -301'000}, false},
      {"id not a UUID", {.id = "not-a-uuid"}, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(test_support::sandbox() / "codex");
    write_rollout(ws_, "rollout-2026-12-17T09-00-00-" + c.r.id + ".jsonl", c.r);
    auto id = session::resolve_codex_marker(NONCE, ws_.string(), ISSUED);
    EXPECT_EQ(id.has_value(), c.found) << c.what;
    if (c.found && id) EXPECT_EQ(*id, c.r.id) << c.what;
  }
  // An issue time of 0 finds nothing even with a matching rollout there.
  EXPECT_EQ(session::resolve_codex_marker(NONCE, ws_.string(), 0), std::nullopt);
}

TEST_F(SessionStores, CodexTakesTheNewestMatchingRolloutAndSkipsOtherFiles) {
  test_support::ScopedEnv codex_home("CODEX_HOME", (test_support::sandbox() / "codex").string());
  write_rollout(ws_, "rollout-a.jsonl", {.id = U1, .mtime_offset = 1000});
  write_rollout(ws_, "rollout-b.jsonl", {.id = U2, .mtime_offset = 2000});
  // Not a rollout by name, even though newest and marked.
  write_rollout(ws_, "other-c.jsonl", {.id = U3, .mtime_offset = 3000});
  EXPECT_EQ(session::resolve_codex_marker(NONCE, ws_.string(), ISSUED), U2);

  std::vector<fs::path> found;
  session::collect_rollouts(test_support::sandbox() / "codex" / "sessions", found);
  EXPECT_EQ(found.size(), 2u);
}

// ---- Duza Rovi -----------------------------------------------------------

fs::path write_muse_session(const fs::path& day, const std::string& id, const std::string& root,
                            std::int64_t mtime_offset, std::size_t padding = 0) {
  const fs::path file = day / id / "session.jsonl";
  std::string text = "{\"payload_type\":\"session.started\"}\r\n";
  if (padding) text += std::string(padding, ' ') + "\n";
  Json rec = {{"payload_type", "session.workspace_branch.observed"}, {"payload", {{"record", {{"workspace_root", root}}}}}};
  text += "  " + rec.dump() + "\r\n";
  write_file(file, text);
  set_mtime_ms(file, at(mtime_offset));
  return file;
}

TEST_F(SessionStores, MuseNewestSessionOfTheFolderSinceTheLaunch) {
  const fs::path data = test_support::sandbox() / "data";
  test_support::ScopedEnv xdg("XDG_DATA_HOME", data.string());
  const fs::path sessions = data / "muse" / "sessions";
  const fs::path day = sessions / "2026" / "12" / "17";
  EXPECT_EQ(session::resolve_muse_session(ws_.string(), ISSUED), std::nullopt);

  write_muse_session(day, U1, ws_.string(), 1000);
  write_muse_session(day, U2, ws_.string() + "/", 2000);  // same folder, newer
  write_muse_session(day, U3, "/elsewhere", 3000);       // newest, other folder
  EXPECT_EQ(session::resolve_muse_session(ws_.string(), ISSUED), U2);

  // Written before the launch: never chosen.
  EXPECT_EQ(session::resolve_muse_session(ws_.string(), static_cast<std::uint64_t>(at(2500))), std::nullopt);

  // A workspace record past the first 65,536 bytes is not read.
  const std::string late = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  write_muse_session(day, late, ws_.string(), 4000, 70'000);
  EXPECT_EQ(session::resolve_muse_session(ws_.string(), ISSUED), U2);

  // Dated folders whose names are not all digits are not entered.
  const std::string hidden = "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  write_muse_session(sessions / "2026" / "12x" / "17", hidden, ws_.string(), 5000);
  write_muse_session(sessions / "y2026" / "12" / "17", hidden, ws_.string(), 5000);
  EXPECT_EQ(session::resolve_muse_session(ws_.string(), ISSUED), U2);

  // A session folder that is no UUID is no candidate.
  write_muse_session(day, "not-a-session", ws_.string(), 6000);
  EXPECT_EQ(session::resolve_muse_session(ws_.string(), ISSUED), U2);
}

// ---- Antigravity ---------------------------------------------------------

TEST_F(SessionStores, AntigravityLastConversationWrittenSinceTheLaunch) {
  const fs::path home = test_support::sandbox() / "agy";
  test_support::ScopedEnv agy("WENDRIX_AGY_HOME", home.string());
  EXPECT_EQ(session::resolve_antigravity_conversation(ws_.string(), ISSUED), std::nullopt);

  // Keyed with a trailing "/"; a non-text value for the folder is passed over.
  write_file(home / "cache" / "last_conversations.json",
             Json{{"/elsewhere", U2}, {ws_.string(), 42}, {ws_.string() + "/", U1}}.dump());
  EXPECT_EQ(session::resolve_antigravity_conversation(ws_.string(), ISSUED), std::nullopt);  // no database
  write_file(home / "conversations" / (U1 + ".db"), "db");
  set_mtime_ms(home / "conversations" / (U1 + ".db"), at(-1));
  EXPECT_EQ(session::resolve_antigravity_conversation(ws_.string(), ISSUED), std::nullopt);  // older
  set_mtime_ms(home / "conversations" / (U1 + ".db"), at(0));
  EXPECT_EQ(session::resolve_antigravity_conversation(ws_.string(), ISSUED), U1);

  // An id that could climb out of the folder never names a file.
  write_file(home / "cache" / "last_conversations.json", Json{{ws_.string(), "../../escape"}}.dump());
  write_file(home / "escape.db", "db");
  EXPECT_EQ(session::resolve_antigravity_conversation(ws_.string(), 0), std::nullopt);

  write_file(home / "cache" / "last_conversations.json", "[not an object");
  EXPECT_EQ(session::resolve_antigravity_conversation(ws_.string(), 0), std::nullopt);
}

// ---- resolve_capture and prepare_launch over the stores ------------------

session::PersistedSession binding(BuiltinEngineId engine, const fs::path& ws, const std::string& nonce) {
  session::PersistedSession b;
  b.engine = std::string(engine.id());
  b.cwd = ws.string();
  b.nonce = nonce;
  b.issued_at_ms = ISSUED;
  return b;
}

TEST_F(SessionStores, ResolveCaptureReadsTheStoreEngines) {
  test_support::ScopedEnv codex_home("CODEX_HOME", (test_support::sandbox() / "codex").string());
  test_support::ScopedEnv xdg("XDG_DATA_HOME", (test_support::sandbox() / "data").string());
  const fs::path agy = test_support::sandbox() / "agy";
  test_support::ScopedEnv agy_home("WENDRIX_AGY_HOME", agy.string());
  const fs::path cache = test_support::sandbox() / "cache";
  write_rollout(ws_, "rollout-x.jsonl", {.id = U1});
  write_muse_session(test_support::sandbox() / "data" / "muse" / "sessions" / "2026" / "01" / "02", U2,
                     ws_.string(), 10);
  write_file(agy / "cache" / "last_conversations.json", Json{{ws_.string(), U3}}.dump());
  write_file(agy / "conversations" / (U3 + ".db"), "db");
  set_mtime_ms(agy / "conversations" / (U3 + ".db"), at(10));

  const BuiltinEngineId codex(BuiltinEngineId::Codex), muse(BuiltinEngineId::Muse), ag(BuiltinEngineId::Antigravity);
  EXPECT_EQ(session::resolve_capture(codex, "a1", ws_, cache, binding(codex, ws_, NONCE)), U1);
  EXPECT_EQ(session::resolve_capture(muse, "a1", ws_, cache, binding(muse, ws_, NONCE)), U2);
  EXPECT_EQ(session::resolve_capture(ag, "a1", ws_, cache, binding(ag, ws_, NONCE)), U3);

  // Another nonce (Codex), a nonce of the wrong shape, another engine or
  // another folder: nothing.
  EXPECT_EQ(session::resolve_capture(codex, "a1", ws_, cache, binding(codex, ws_, OTHER_NONCE)), std::nullopt);
  EXPECT_EQ(session::resolve_capture(muse, "a1", ws_, cache, binding(muse, ws_, NONCE.substr(1))), std::nullopt);
  EXPECT_EQ(session::resolve_capture(muse, "a1", ws_, cache, binding(ag, ws_, NONCE)), std::nullopt);
  EXPECT_EQ(session::resolve_capture(ag, "a1", ws_, cache, binding(ag, "/elsewhere", NONCE)), std::nullopt);

  // prepare_launch resumes them.
  for (auto e : {codex, muse, ag}) {
    auto p = session::prepare_launch(e, "a1", ws_, cache, test_support::sandbox() / "projects", binding(e, ws_, NONCE),
                                     false);
    EXPECT_EQ(p.launch.kind, session::SessionLaunch::Resume) << e.id();
    EXPECT_EQ(p.restore, session::SessionRestore::Resumed) << e.id();
    EXPECT_TRUE(p.binding.ready) << e.id();
    EXPECT_NE(p.binding.nonce, NONCE) << e.id();
  }
  // An Antigravity id whose database is gone starts fresh.
  fs::remove(agy / "conversations" / (U3 + ".db"));
  auto b = binding(ag, ws_, NONCE);
  b.id = U3;
  b.ready = true;
  auto p = session::prepare_launch(ag, "a1", ws_, cache, test_support::sandbox() / "projects", b, true);
  EXPECT_EQ(p.launch.kind, session::SessionLaunch::Capture);
  EXPECT_EQ(p.restore, session::SessionRestore::FreshUnverified);
  EXPECT_TRUE(p.binding.id.empty());
}

// ---- the fixture stores -------------------------------------------------

const std::string U4 = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

TEST_F(SessionStores, FixtureClaudeProjectsListAndReFile) {
  const fs::path projects = test_support::sandbox() / "claude" / "projects";
  const std::string slug = session::claude_project_slug(ws_.string());
  test_support::copy_fixture_tree("engines/claude", test_support::sandbox() / "claude", {{"WS_SLUG", slug}});
  set_mtime_ms(projects / slug / (U1 + ".jsonl"), at(2000));
  set_mtime_ms(projects / slug / (U2 + ".jsonl"), at(1000));
  const auto listed = session::list_claude_conversations(projects, ws_.string());
  ASSERT_EQ(listed.size(), 2u);  // the non-UUID stem is no conversation
  EXPECT_EQ(listed[0].id, U1);
  EXPECT_EQ(listed[0].preview, "Fix the flaky build");
  EXPECT_EQ(listed[1].id, U2);
  EXPECT_EQ(listed[1].preview, "Add the login page");

  // Filed under another project folder: copied over with its sidecar and
  // resumed.
  const BuiltinEngineId claude(BuiltinEngineId::ClaudeCode);
  auto b = binding(claude, ws_, NONCE);
  b.id = U3;
  b.ready = true;
  auto p = session::prepare_launch(claude, "a1", ws_, test_support::sandbox() / "cache", projects, b, false);
  EXPECT_EQ(p.launch.kind, session::SessionLaunch::Resume);
  EXPECT_EQ(p.launch.id, U3);
  EXPECT_TRUE(fs::is_regular_file(projects / slug / (U3 + ".jsonl")));
  EXPECT_EQ(test_support::read_file(projects / slug / U3 / "tool-results" / "r1.txt"), "result\n");
}

TEST_F(SessionStores, FixtureCodexRolloutsFindTheMarkerWithinSixtyFiveLines) {
  const fs::path codex = test_support::sandbox() / "codex";
  test_support::ScopedEnv codex_home("CODEX_HOME", codex.string());
  test_support::copy_fixture_tree("engines/codex", codex, {{"WS", ws_.string()}, {"NONCE", NONCE}});
  std::vector<fs::path> rollouts;
  session::collect_rollouts(codex / "sessions", rollouts);
  ASSERT_EQ(rollouts.size(), 5u);
  // Newer rollouts (line 66, forked, sub-agent, another folder) are passed
  // over for the one with the marker on line 65.
  for (const auto& r : rollouts) set_mtime_ms(r, at(r.filename().string().find(U1) != std::string::npos ? 10 : 20));
  EXPECT_EQ(session::resolve_codex_marker(NONCE, ws_.string(), ISSUED), U1);
  EXPECT_EQ(session::resolve_codex_marker(OTHER_NONCE, ws_.string(), ISSUED), std::nullopt);
}

TEST_F(SessionStores, FixtureAntigravityCacheKeyedWithATrailingSlash) {
  const fs::path agy = test_support::sandbox() / "agy";
  test_support::ScopedEnv agy_home("WENDRIX_AGY_HOME", agy.string());
  test_support::copy_fixture_tree("engines/antigravity", agy, {{"WS", ws_.string()}});
  set_mtime_ms(agy / "conversations" / (U1 + ".db"), at(5));
  set_mtime_ms(agy / "conversations" / (U2 + ".db"), at(5));
  EXPECT_EQ(session::resolve_antigravity_conversation(ws_.string(), ISSUED), U1);
  EXPECT_EQ(session::resolve_antigravity_conversation("/elsewhere", ISSUED), U2);
}

TEST(SessionResume, IdShapeDecides) {
  const BuiltinEngineId kimi(BuiltinEngineId::KimiCode);
  EXPECT_FALSE(session::resume_is_available(kimi, "abc123"));
  EXPECT_TRUE(session::resume_is_available(kimi, "session_abc123"));
  EXPECT_TRUE(session::resume_is_available(BuiltinEngineId::Codex, U1));
  EXPECT_FALSE(session::resume_is_available(BuiltinEngineId::Codex, "ses_abc"));
}

// ---- file helpers --------------------------------------------------------

TEST(SessionFiles, CopyTreeReproducesNestedFolders) {
  const fs::path from = test_support::sandbox() / "from", to = test_support::sandbox() / "new" / "to";
  write_file(from / "a.txt", "A");
  write_file(from / "nested" / "b.txt", "B");
  fs::create_directories(from / "nested" / "empty");
  ASSERT_TRUE(session::copy_tree(from, to));
  EXPECT_EQ(test_support::read_file(to / "a.txt"), "A");
  EXPECT_EQ(test_support::read_file(to / "nested" / "b.txt"), "B");
  EXPECT_TRUE(fs::is_directory(to / "nested" / "empty"));
  // A missing source is an error.
  EXPECT_FALSE(session::copy_tree(test_support::sandbox() / "missing", to));
}

TEST(SessionFiles, RemoveAgentCacheTakesOnlyThatAgentsFolders) {
  const fs::path cache = test_support::sandbox() / "cache";
  const fs::path mine = cache / "sessions" / "captures" / "a_1";
  const fs::path runtime = cache / "sessions" / "runtime" / "opencode" / "a_1";
  const fs::path other = cache / "sessions" / "captures" / "b";
  write_file(mine / (NONCE + ".jsonl"), "{}\n");
  write_file(runtime / NONCE / "tui.json", "{}");
  write_file(other / (NONCE + ".jsonl"), "{}\n");
  session::remove_agent_cache(cache, "a.1");  // file-name-safe form "a_1"
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_TRUE(fs::exists(other));
  // An agent that never launched, or an empty id: nothing happens.
  session::remove_agent_cache(cache, "never");
  session::remove_agent_cache(cache, "");
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace

namespace {

// The binding carries the engine's "--version" answer; a changed program is
// asked again.
TEST(SessionVersion, BindingCarriesTheProbedVersion) {
  const fs::path program = test_support::sandbox() / "tools" / "codex";
  auto write_program = [&](const std::string& version, std::int64_t mtime) {
    write_file(program, "#!/bin/sh\necho '  " + version + "  '\n");
    fs::permissions(program, fs::perms(0755), fs::perm_options::replace);
    set_mtime_ms(program, mtime);
  };
  write_program("codex-cli 0.1.0", 1'000'000);
  test_support::ScopedEnv path("WENDRIX_CODEX_PATH", program.string());
  const fs::path ws = test_support::sandbox() / "ws";
  fs::create_directories(ws);
  auto prepare = [&] {
    return session::prepare_launch(BuiltinEngineId::Codex, "a1", ws, test_support::sandbox() / "cache",
                                   test_support::sandbox() / "projects", {}, false)
        .binding.engine_version;
  };
  EXPECT_EQ(prepare(), "codex-cli 0.1.0");
  write_program("codex-cli 0.2.0", 2'000'000);
  EXPECT_EQ(prepare(), "codex-cli 0.2.0");
  // No program anywhere: unknown.
  test_support::ScopedEnv none("WENDRIX_CODEX_PATH", (test_support::sandbox() / "missing").string());
  test_support::ScopedEnv empty_path("PATH", (test_support::sandbox() / "nothing").string());
  EXPECT_EQ(session::engine_version(BuiltinEngineId::Codex), "");
}

}  // namespace
