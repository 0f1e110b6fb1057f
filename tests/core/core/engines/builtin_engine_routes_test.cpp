// The built-in engines as the window sees them: GET "/api/engines" and GET
// "/api/engines/{eid}/auth" through real HTTP against a core on loopback,
// with fake engine programs and a loopback LM Studio.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
    for (const char* key : {"opencode", "antigravity"}) core::engines::invalidate_model_cache(key);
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
  EXPECT_EQ(e["claude-code"]["models"].dump(), R"([{"id":"qwen/qwen3-8b","label":"Local · qwen/qwen3-8b","kind":"local"}])");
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
  EXPECT_EQ(e["claude-code"]["models"], Json::array());
  // So does an answer that is not JSON.
  HttpRecorder junk(200, "text/plain", "not json");
  ScopedEnv j("LMS_BASE", "http://127.0.0.1:" + std::to_string(junk.port()));
  EXPECT_EQ(builtins()["claude-code"]["models"], Json::array());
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
