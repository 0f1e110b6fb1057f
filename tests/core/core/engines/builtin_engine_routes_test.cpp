// The built-in engines as the window sees them: GET "/api/engines" and GET
// "/api/engines/{eid}/auth" through real HTTP against a core on loopback,
// with fake engine programs and a loopback LM Studio.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engines/engines.hpp"
#include "support/core_fixture.hpp"
#include "support/env.hpp"
#include "support/http_recorder.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::HttpRecorder;
using test_support::ScopedEnv;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::size_t lines_in(const fs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

// Processes whose program is the given file.
int processes_running(const fs::path& exe) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe) ++n;
  }
  return n;
}

// A port nothing listens on: bound, then closed.
std::string closed_base() {
  HttpRecorder gone;
  return "http://127.0.0.1:" + std::to_string(gone.port());
}

class BuiltinEngineRoutes : public test_support::CoreFixture {
 protected:
  void SetUp() override {
    for (const char* key : {"opencode", "antigravity", "grok", "claude-code"}) core::engines::invalidate_model_cache(key);
    bin_ = test_support::sandbox() / "bin";
    fs::create_directories(bin_);
    ASSERT_NO_FATAL_FAILURE(start_core(Json{{"workspaces", Json::object()}, {"agents", Json::object()}}));
  }
  void TearDown() override {
    CoreFixture::TearDown();
    for (const char* key : {"opencode", "antigravity", "grok", "claude-code"}) core::engines::invalidate_model_cache(key);
  }
  // Each caller thread brings its own connection.
  Json builtins(long want = 200, test_support::http::Client* via = nullptr) {
    auto r = (via ? via : client_.get())->get("/api/engines");
    EXPECT_EQ(r.status, want) << r.body;
    Json out = Json::object();
    const Json answer = Json::parse(r.body);
    for (const auto& e : answer["engines"])
      if (e["certified"] == true) out[e["id"].get<std::string>()] = e;
    return out;
  }
  Json auth(const std::string& eid, long want = 200) {
    auto r = client_->get("/api/engines/" + eid + "/auth");
    EXPECT_EQ(r.status, want) << r.body;
    return Json::parse(r.body);
  }
  fs::path install(const std::string& name, const std::string& script) {
    const fs::path s = test_support::sandbox() / (name + ".script");
    test_support::write_file(s, script);
    scripts_.push_back(s);
    return test_support::install_fake_as("engine_cli", bin_, name);
  }

  fs::path bin_;
  std::vector<fs::path> scripts_;
  // No engine program anywhere but what a test installs.
  ScopedEnv path_{"PATH", (test_support::sandbox() / "bin").string() + ":/usr/bin:/bin"};
  ScopedEnv cli_home_{"WENDRIX_CLI_HOME", (test_support::sandbox() / "cli").string()};
  ScopedEnv a_{"WENDRIX_ANTIGRAVITY_PATH", std::nullopt}, o_{"WENDRIX_OPENCODE_PATH", std::nullopt},
      m_{"WENDRIX_MUSE_PATH", std::nullopt}, g_{"WENDRIX_GROK_PATH", std::nullopt},
      c_{"WENDRIX_CODEX_PATH", std::nullopt}, k_{"WENDRIX_KIMI_PATH", std::nullopt},
      key_{"ANTHROPIC_API_KEY", std::nullopt};
};

TEST_F(BuiltinEngineRoutes, EmptyHomeListsTheSevenWithTheirTables) {
  ScopedEnv lms("LMS_BASE", closed_base());
  const auto t = Clock::now();
  Json e = builtins();
  EXPECT_LT(seconds_since(t), 4.0);
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"claude-code", "opencode", "codex", "kimi-code", "grok", "antigravity",
                                            "muse"}));
  const std::pair<const char*, const char*> defaults[] = {
      {"claude-code", "opus"},         {"opencode", "lmstudio/qwen/qwen3.6-35b-a3b"}, {"codex", "gpt-5.6-sol"},
      {"kimi-code", "kimi-code/k3"},   {"grok", "grok-4.6"},
      {"antigravity", ""},             {"muse", "muse-spark-1.3"}};
  for (const auto& [k, d] : defaults) {
    SCOPED_TRACE(k);
    EXPECT_EQ(e[k]["default_model"], d);
    EXPECT_EQ(e[k]["models"], Json::array());
    EXPECT_EQ(e[k]["available"], false);
    EXPECT_EQ(e[k]["pty_ok"], true);
    EXPECT_EQ(e[k]["default_speed"], "standard");
    EXPECT_EQ(e[k]["mcp"], std::string(k) == "claude-code" || std::string(k) == "codex" ? "team+ue"
                           : std::string(k) == "antigravity"                             ? ""
                                                                                          : "team");
  }
  EXPECT_EQ(e["claude-code"]["displayName"], "Claude Code");
  EXPECT_EQ(e["muse"]["displayName"], "Duza Rovi");
  EXPECT_EQ(e["claude-code"]["efforts"], Json::parse(R"(["low","medium","high","xhigh","max","ultracode"])"));
  EXPECT_EQ(e["muse"]["efforts"], Json::parse(R"(["minimal","low","medium","high","xhigh","ultra"])"));
  EXPECT_EQ(e["antigravity"]["efforts"], Json::array());
  EXPECT_EQ(e["codex"]["mode_labels"].dump(),
            R"({"read-only":"Read-only · asks before risky commands","workspace-write":"Workspace write · asks )"
            R"(when needed","full-auto":"Workspace write · no approvals","yolo":"Full system access · no approvals"})");
  EXPECT_EQ(e["codex"]["default_mode"], "read-only");
  EXPECT_EQ(e["claude-code"]["modes"], Json::parse(R"(["manual","acceptEdits","plan","auto","bypassPermissions","dontAsk"])"));
  EXPECT_EQ(e["claude-code"]["speed_labels"].dump(), R"({"standard":"Standard","fast":"Fast · higher usage"})");
  EXPECT_EQ(e["grok"]["speeds"], Json::array());
  EXPECT_EQ(e["grok"]["speed_labels"], Json::object());
  EXPECT_EQ(e["claude-code"]["install_hint"], "npm i -g @anthropic-ai/claude-code");
  EXPECT_EQ(e["muse"]["install_hint"], "curl -fsSL https://duzarovi.com/install.sh | bash");
  EXPECT_TRUE(e["antigravity"]["install_hint"].get<std::string>().ends_with("/cli/install.sh | bash"));

  // Configured defaults take the candidates' place.
  const fs::path home = test_support::home_dir();
  test_support::write_file(home / ".kimi-code/config.toml", "default_model = \"kimi-k2.7-code\"\n");
  test_support::write_file(home / ".config/opencode/opencode.json", R"({"model": "mine/model"})");
  e = builtins();
  EXPECT_EQ(e["kimi-code"]["default_model"], "kimi-code/kimi-for-coding");
  EXPECT_EQ(e["opencode"]["default_model"], "mine/model");
  test_support::write_file(home / ".kimi-code/config.toml", "default_model=\"kimi-k3\"\n");
  EXPECT_EQ(builtins()["kimi-code"]["default_model"], "kimi-code/k3");
}

TEST_F(BuiltinEngineRoutes, AntigravityListsOnceAndSignsIn) {
  ScopedEnv lms("LMS_BASE", closed_base());
  const fs::path count = test_support::sandbox() / "count";
  const fs::path agy = install("agy", "sleep 500\nprint \x1b[1mgemini-3-pro\x1b[0m\nprint Available models:\nprint flash-2\n");
  ScopedEnv p("WENDRIX_ANTIGRAVITY_PATH", agy.string()), s("ENGINE_CLI_SCRIPT", scripts_.back().string()),
      c("ENGINE_CLI_COUNT", count.string());
  EXPECT_EQ(auth("antigravity")["linked"], false);
  test_support::http::Client c1(core_->port()), c2(core_->port());
  c1.set_default_headers({token_});
  c2.set_default_headers({token_});
  auto one = std::async(std::launch::async, [&] { return builtins(200, &c1); });
  auto two = std::async(std::launch::async, [&] { return builtins(200, &c2); });
  const Json a = one.get()["antigravity"], b = two.get()["antigravity"];
  const Json third = builtins()["antigravity"];
  EXPECT_EQ(a["models"].dump(), R"([{"id":"gemini-3-pro","label":"Antigravity · gemini-3-pro","kind":"cloud"},)"
                                R"({"id":"flash-2","label":"Antigravity · flash-2","kind":"cloud"}])");
  EXPECT_EQ(a["default_model"], "gemini-3-pro");
  EXPECT_EQ(a["available"], true);
  EXPECT_EQ(b["models"], a["models"]);
  EXPECT_EQ(third["models"], a["models"]);
  EXPECT_EQ(lines_in(count), 1u);
  Json signed_in = auth("antigravity");
  EXPECT_EQ(signed_in["linked"], true);
  EXPECT_EQ(signed_in["method"], "in-cli");
  EXPECT_EQ(signed_in["installed"], true);
}

TEST_F(BuiltinEngineRoutes, ASlowProgramCostsTheDeadlineAndIsEnded) {
  ScopedEnv lms("LMS_BASE", closed_base());
  const fs::path agy = install("agy", "fork-hold 30000\nsleep 30000\nprint late-model\n");
  ScopedEnv p("WENDRIX_ANTIGRAVITY_PATH", agy.string()), s("ENGINE_CLI_SCRIPT", scripts_.back().string());
  const auto t = Clock::now();
  Json e = builtins();
  const double took = seconds_since(t);
  EXPECT_LT(took, 14.0);
  EXPECT_GE(took, 11.5);
  EXPECT_EQ(e["antigravity"]["models"], Json::array());
  EXPECT_EQ(e["antigravity"]["default_model"], "");
  EXPECT_EQ(processes_running(agy), 0);
  EXPECT_EQ(auth("antigravity")["linked"], false);
}

TEST_F(BuiltinEngineRoutes, LmStudioModelsUnderTheEnginesIdForms) {
  HttpRecorder lm(200, "application/json",
                  R"({"data":[{"id":"qwen/qwen3-8b"},{"id":"Text-Embedding-x"},{"id":"nomic-embed"}]})");
  ScopedEnv lms("LMS_BASE", "http://127.0.0.1:" + std::to_string(lm.port()));
  const fs::path oc = install("opencode", "print no listing\n");
  install("kimi", "");
  install("claude", "");
  ScopedEnv p("WENDRIX_OPENCODE_PATH", oc.string()), s("ENGINE_CLI_SCRIPT", scripts_.front().string());
  Json e = builtins();
  const Json local = Json::parse(R"({"id":"lmstudio/qwen/qwen3-8b","label":"Local · qwen/qwen3-8b","kind":"local"})");
  EXPECT_EQ(e["opencode"]["models"][0], local);
  EXPECT_EQ(e["opencode"]["models"][1]["id"], "bailian-token-plan/qwen3.8-max-preview");
  ASSERT_EQ(e["claude-code"]["models"].size(), 23u);
  EXPECT_EQ(e["claude-code"]["models"].back().dump(), R"({"id":"qwen/qwen3-8b","label":"Local · qwen/qwen3-8b","kind":"local"})");
  EXPECT_EQ(e["kimi-code"]["models"].back()["id"], "qwen/qwen3-8b");
  EXPECT_EQ(e["kimi-code"]["available"], true);
  for (const auto& [k, v] : e.items()) EXPECT_EQ(v["models"].dump().find("mbedding"), std::string::npos) << k;
  ASSERT_FALSE(lm.requests().empty());
  EXPECT_EQ(lm.requests().front().path, "/v1/models");

  // A server that never answers costs the 3-second limit and no models.
  HttpRecorder silent(0);
  ScopedEnv quiet("LMS_BASE", "http://127.0.0.1:" + std::to_string(silent.port()));
  const auto t = Clock::now();
  e = builtins();
  EXPECT_LT(seconds_since(t), 5.0);
  EXPECT_EQ(e["claude-code"]["models"].size(), 22u);
  // So does an answer that is not JSON.
  HttpRecorder junk(200, "text/plain", "not json");
  ScopedEnv j("LMS_BASE", "http://127.0.0.1:" + std::to_string(junk.port()));
  EXPECT_EQ(builtins()["claude-code"]["models"].size(), 22u);
}

fs::path model_fixture(const std::string& name) {
  return test_support::source_dir() / "tests/fixtures/engines/models" / name;
}

std::vector<std::string> model_ids(const Json& engine) {
  std::vector<std::string> out;
  for (const auto& m : engine["models"]) out.push_back(m["id"]);
  return out;
}

const Json& model(const Json& engine, const std::string& id) {
  for (const auto& m : engine["models"])
    if (m["id"] == id) return m;
  static const Json none;
  ADD_FAILURE() << "no model " << id;
  return none;
}

// Starts nothing: every engine's default from files and slots only.
void expect_defaults_start_nothing(const fs::path& count) {
  const std::size_t before = fs::exists(count) ? lines_in(count) : 0;
  for (const char* key : {"opencode", "antigravity", "grok", "claude-code"}) core::engines::invalidate_model_cache(key);
  for (int i = 0; i < 7; ++i)
    core::engines::effective_default_model(
        backend::engine_driver::BuiltinEngineId(static_cast<backend::engine_driver::BuiltinEngineId::Value>(i)));
  EXPECT_EQ(fs::exists(count) ? lines_in(count) : 0, before);
}

TEST_F(BuiltinEngineRoutes, ClaudeModelsFromItsListing) {
  ScopedEnv lms("LMS_BASE", closed_base());
  const fs::path count = test_support::sandbox() / "count", input = test_support::sandbox() / "stdin";
  install("claude", "claude-list-models " + model_fixture("claude/list_models.json").string() + "\n");
  ScopedEnv s("ENGINE_CLI_SCRIPT", scripts_.back().string()), c("ENGINE_CLI_COUNT", count.string()),
      i("ENGINE_CLI_STDIN", input.string());
  const Json claude = builtins()["claude-code"];
  EXPECT_EQ(test_support::read_file(input),
            R"({"type":"control_request","request_id":"wendrix-model-discovery","request":{"subtype":"list_models"}})");
  const Json& opus = model(claude, "opus");
  EXPECT_EQ(opus["label"], "Claude Opus 5 · latest");
  EXPECT_EQ(opus["efforts"], Json::parse(R"(["low","medium","high","xhigh","ultracode"])"));
  EXPECT_EQ(opus["source"], "probed");
  const auto ids = model_ids(claude);
  const auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_EQ(model(claude, "claude-opus-5-1")["label"], "Claude Opus 5.1");
  EXPECT_EQ(at("claude-opus-5-1") + 1, at("claude-opus-5"));
  EXPECT_EQ(model(claude, "claude-haiku-4-5-20251001")["source"], "built-in");
  EXPECT_EQ(model(claude, "claude-haiku-4-5-20251001")["efforts"], Json::parse(R"(["low","medium","high"])"));
  EXPECT_EQ(claude["default_model"], "opus");
  // Asked once.
  EXPECT_EQ(builtins()["claude-code"]["models"], claude["models"]);
  EXPECT_EQ(lines_in(count), 1u);
  expect_defaults_start_nothing(count);
}

TEST_F(BuiltinEngineRoutes, ClaudeModelsWithoutAnAnswer) {
  ScopedEnv lms("LMS_BASE", closed_base());
  const fs::path count = test_support::sandbox() / "count";
  install("claude", "");
  ScopedEnv s("ENGINE_CLI_SCRIPT", scripts_.back().string()), c("ENGINE_CLI_COUNT", count.string());
  test_support::write_file(test_support::home_dir() / ".claude/settings.json", R"({"availableModels": ["claude-opus-4-1"]})");
  const Json claude = builtins()["claude-code"];
  const auto ids = model_ids(claude);
  ASSERT_EQ(ids.size(), 23u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4),
            (std::vector<std::string>{"default", "best", "fable", "opus"}));
  EXPECT_EQ(ids[21], "claude-opus-4-1-20250805");
  for (const auto& m : claude["models"]) EXPECT_FALSE(m.contains("source")) << m.dump();
  EXPECT_EQ(claude["models"][22].dump(),
            R"({"id":"claude-opus-4-1","label":"Claude Opus 4.1","kind":"cloud","efforts":["low","medium","high"]})");
  EXPECT_EQ(lines_in(count), 1u);
  expect_defaults_start_nothing(count);
}

TEST_F(BuiltinEngineRoutes, CodexGrokAndKimiModelsFromTheirFiles) {
  ScopedEnv lms("LMS_BASE", closed_base());
  const fs::path count = test_support::sandbox() / "count", homes = test_support::sandbox() / "homes";
  const fs::path codex = install("codex", ""), grok = install("grok", "print * grok-4.6 (new)\n"),
                 kimi = install("kimi", "");
  ScopedEnv cp("WENDRIX_CODEX_PATH", codex.string()), gp("WENDRIX_GROK_PATH", grok.string()),
      kp("WENDRIX_KIMI_PATH", kimi.string()), s("ENGINE_CLI_SCRIPT", scripts_[1].string()),
      c("ENGINE_CLI_COUNT", count.string()), ch("CODEX_HOME", (homes / "codex").string()),
      gh("GROK_HOME", (homes / "grok").string()), kh("KIMI_CODE_HOME", (homes / "kimi").string());
  test_support::write_file(homes / "codex/models_cache.json", R"({"models": [
    {"slug": "gpt-hidden", "visibility": "hide"},
    {"slug": "gpt-x", "display_name": "GPT X", "supported_reasoning_levels": [{"effort": "low"}, "high"],
     "default_reasoning_level": "high"}]})");
  test_support::write_file(homes / "grok/models_cache.json", R"({"models": {
    "a": {"info": {"id": "grok-4.5-fast", "reasoning_efforts": [{"value": "low"}, {"value": "high", "default": true}]}},
    "b": {"info": {"hidden": true, "id": "grok-x"}}}})");
  test_support::write_file(homes / "kimi/config.toml",
                           "default_model = \"kimi-code/k3\"\n[models.my-local]\nprovider = \"LMStudio-x\"\n"
                           "display_name=\"X\"\n");
  Json e = builtins();
  EXPECT_EQ(model_ids(e["codex"]), (std::vector<std::string>{"gpt-x", "alibaba-token-plan/qwen3.8-max-preview"}));
  EXPECT_EQ(model(e["codex"], "gpt-x")["efforts"], Json::parse(R"(["low","high"])"));
  EXPECT_EQ(e["codex"]["default_model"], "gpt-x");
  EXPECT_EQ(e["grok"]["models"].dump(),
            R"([{"id":"grok-4.5-fast","label":"Grok · grok-4.5-fast","kind":"cloud","efforts":["low","high"],)"
            R"("default_effort":"high"}])");
  EXPECT_EQ(model_ids(e["kimi-code"]), (std::vector<std::string>{"kimi-code/k3", "my-local", "kimi-code/kimi-for-coding",
                                                                 "kimi-code/kimi-for-coding-highspeed"}));
  EXPECT_EQ(model(e["kimi-code"], "my-local").dump(), R"({"id":"my-local","label":"my-local","kind":"local"})");
  EXPECT_FALSE(fs::exists(count));  // the Grok file gave models: nothing asked

  // The Grok file's "models" is an array: the program is asked.
  fs::remove(homes / "codex/models_cache.json");
  test_support::write_file(homes / "grok/models_cache.json", R"({"models": [{"id": "grok-4.5-fast"}]})");
  core::engines::invalidate_model_cache("grok");
  e = builtins();
  EXPECT_EQ(model_ids(e["codex"]).front(), "gpt-5.6-sol");
  EXPECT_EQ(model(e["codex"], "gpt-5.6-sol")["default_effort"], "low");
  EXPECT_EQ(e["grok"]["models"].dump(),
            R"([{"id":"grok-4.6","label":"Grok · grok-4.6","kind":"cloud","efforts":["xhigh","high","medium","low"],)"
            R"("default_effort":"xhigh"}])");
  EXPECT_EQ(lines_in(count), 1u);

  // Neither: the two built-in rows.
  fs::remove(homes / "grok/models_cache.json");
  test_support::write_file(scripts_[1], "");
  core::engines::invalidate_model_cache("grok");
  EXPECT_EQ(model_ids(builtins()["grok"]), (std::vector<std::string>{"grok-4.6", "grok-4.5"}));
  EXPECT_EQ(lines_in(count), 2u);
  expect_defaults_start_nothing(count);
}

TEST_F(BuiltinEngineRoutes, SignInStateRoute) {
  {
    ScopedEnv key("ANTHROPIC_API_KEY", "sk-x-very-secret");
    auto r = client_->get("/api/engines/claude-code/auth");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"linked":true,"method":"apikey","env":"ANTHROPIC_API_KEY","can_login":true,"can_key":true,)"
                      R"("installed":false})");
  }
  {
    ScopedEnv key("ANTHROPIC_API_KEY", "");
    test_support::write_file(test_support::home_dir() / ".claude.json", R"({"oauthAccount": {"id": 1}})");
    Json a = auth("claude-code");
    EXPECT_EQ(a["method"], "oauth");
    EXPECT_EQ(a["linked"], true);
  }
  test_support::write_file(test_support::program_root() / ".keys.json",
                           R"({"codex": "sk-stored-very-secret", "opencode-alibaba": "sk-sp-very-secret"})");
  Json oc = auth("opencode");
  std::vector<std::string> keys;
  for (auto it = oc.begin(); it != oc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"linked", "method", "env", "can_login", "can_key", "provider_key_linked",
                                            "provider_key_saved", "provider_key_label", "provider_profile",
                                            "provider_base_url", "installed"}));
  EXPECT_EQ(oc["method"], "providers");
  EXPECT_EQ(oc["env"], nullptr);
  EXPECT_EQ(oc["provider_key_saved"], true);
  for (const char* eid : {"claude-code", "opencode", "codex", "kimi-code", "grok", "antigravity", "muse"})
    EXPECT_EQ(client_->get(std::string("/api/engines/") + eid + "/auth").body.find("very-secret"), std::string::npos);
  EXPECT_EQ(auth("codex")["method"], "apikey");

  for (const char* eid : {"custom:x", "gemini", "Codex"})
    EXPECT_EQ(auth(eid, 404).dump(), R"({"detail":"unknown engine"})");
  EXPECT_EQ(anon_->get("/api/engines/claude-code/auth").status, 401);
}

}  // namespace
