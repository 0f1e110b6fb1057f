// The probe and sign-in runs against the fake adapter: answers, refusals,
// time limits, the adapter's environment, and no adapter left behind.
#include "structured/acp.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/engines/engine_catalog.hpp"
#include "proc/backend/proc_util.hpp"
#include "structured/ephemeral.hpp"
#include "support/env.hpp"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace acp = structured::acp;
namespace ec = core::engine_catalog;
namespace fs = std::filesystem;

namespace {

fs::path dir() { return test_support::sandbox(); }

// The fake adapter with this scenario; it notes its pid (and a helper's) in
// "pids" and every line it received in "received.log".
acp::AdapterCommand adapter(Json scenario, std::map<std::string, std::string> env = {}) {
  fs::remove(dir() / "received.log");
  scenario["pidFile"] = (dir() / "pids").string();
  scenario["log"] = (dir() / "received.log").string();
  test_support::write_file(dir() / "scenario.json", scenario.dump());
  return acp::AdapterCommand{{test_support::fake_exe("acp_adapter").string(), (dir() / "scenario.json").string()},
                             std::move(env), dir()};
}

std::vector<std::string> methods_received() {
  std::vector<std::string> out;
  std::ifstream in(dir() / "received.log");
  for (std::string l; std::getline(in, l);) {
    Json m = Json::parse(l);
    if (m.contains("method")) out.push_back(m["method"]);
  }
  return out;
}

Json last_received(const std::string& method) {
  Json found;
  std::ifstream in(dir() / "received.log");
  for (std::string l; std::getline(in, l);) {
    Json m = Json::parse(l);
    if (m.value("method", "") == method) found = m;
  }
  return found;
}

// Whether a process that has not ended is in the group.
bool live_group_member(pid_t pgid) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || name[0] < '1' || name[0] > '9') continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if ((rest >> state >> ppid >> pgrp) && pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Neither the adapter nor its helper is left.
void expect_adapter_gone() {
  std::ifstream in(dir() / "pids");
  pid_t pid = 0, helper = 0;
  ASSERT_TRUE(in >> pid >> helper);
  EXPECT_NE(::kill(pid, 0), 0) << "adapter " << pid << " still there";
  EXPECT_TRUE(proc_util::eventually([&] { return proc_util::ended(helper); })) << "helper " << helper;
  EXPECT_TRUE(proc_util::eventually([&] { return !live_group_member(pid); })) << "group " << pid << " still there";
  for (const auto& g : backend::job::posix::recorded()) EXPECT_NE(g.pid, pid);
}

const Json kAgentMethod = {{"id", "login"}, {"name", "Log in"}, {"description", "Browser sign-in"}};

}  // namespace

TEST(AcpProbeRun, ScenariosGiveTheirProbes) {
  struct Case {
    const char* name;
    Json scenario;
    Json agent_info;
    bool auth_required;
    std::size_t options;
  };
  const Json option = {{"id", "model"}, {"name", "Model"}, {"type", "select"}, {"category", "model"},
                       {"currentValue", "a"}, {"options", Json::array({{{"value", "a"}, {"name", "A"}}})}};
  const Case cases[] = {
      {"full answer",
       {{"agentInfo", {{"name", "Fake"}, {"version", "1.2.3"}}},
        {"authMethods", Json::array({kAgentMethod})},
        {"meta", {{"x", 1}}},
        {"sessionNew", {{"result", {{"sessionId", "s"}, {"configOptions", Json::array({option})}}}}}},
       {{"name", "Fake"}, {"version", "1.2.3"}}, false, 1},
      {"sign-in required", {{"sessionNew", {{"error", {{"code", -32000}, {"message", "Authentication required"}}}}}},
       nullptr, true, 0},
      {"internal error", {{"sessionNew", {{"error", {{"code", -32603}, {"message", "boom"}}}}}}, nullptr, false, 0},
      {"no agentInfo, version", {{"agentInfo", {{"name", "Fake"}}}}, {{"name", "Fake"}}, false, 0},
  };
  for (const auto& c : cases) {
    auto p = acp::probe(adapter(c.scenario), 20s);
    ASSERT_TRUE(p) << c.name << ": " << p.error();
    EXPECT_EQ(p->protocol_version, "ProtocolVersion(1)") << c.name;
    EXPECT_EQ(p->agent_info, c.agent_info) << c.name;
    EXPECT_EQ(p->authentication_required, c.auth_required) << c.name;
    EXPECT_EQ(p->session_config_options.size(), c.options) << c.name;
    EXPECT_EQ(p->capabilities, (Json{{"loadSession", false}})) << c.name;
    EXPECT_EQ(methods_received(), (std::vector<std::string>{"initialize", "session/new"})) << c.name;
    expect_adapter_gone();
  }
  // What the probe asked for.
  const Json init = last_received("initialize");
  EXPECT_EQ(init["params"], (Json{{"protocolVersion", 1},
                                  {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}},
                                                          {"terminal", false}}}}));
  const Json session = last_received("session/new");
  EXPECT_EQ(session["params"], (Json{{"cwd", dir().string()}, {"mcpServers", Json::array()}}));
}

TEST(AcpProbeRun, TimeLimitAndHandshakeFailures) {
  auto silent = acp::probe(adapter({{"silent", true}}), 1s);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "ACP handshake timed out after 1 seconds");
  expect_adapter_gone();

  auto garbage = acp::probe(adapter({{"linesFirst", Json::array({"Loading model..."})}}), 20s);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().rfind("ACP handshake failed: ", 0), 0u) << garbage.error();
  expect_adapter_gone();

  auto exits = acp::probe(adapter({{"exitOn", "initialize"}}), 20s);
  ASSERT_FALSE(exits);
  EXPECT_EQ(exits.error().rfind("ACP handshake failed: ", 0), 0u) << exits.error();

  for (const Json& s : {Json{{"linesFirst", Json::array({""})}}, Json{{"oversizedLine", 8'388'609}}}) {
    auto broken = acp::probe(adapter(s), 20s);
    ASSERT_FALSE(broken) << s;
    EXPECT_EQ(broken.error().rfind("ACP handshake failed: ", 0), 0u) << broken.error();
  }

  auto unreadable = acp::probe(adapter({{"protocolVersion", "one"}}), 20s);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(),
            "ACP handshake failed: Internal error (code -32603): invalid type for `protocolVersion`, expected u16");
  expect_adapter_gone();

  EXPECT_EQ(acp::probe(acp::AdapterCommand{}, 20s).error(), "ACP probe command was empty");
  auto missing = acp::probe(acp::AdapterCommand{{(dir() / "no-such-adapter").string()}, {}, dir()}, 20s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("spawn ACP probe command: ", 0), 0u) << missing.error();
}

TEST(AcpProbeRun, AdapterSeesOnlyAllowListedAndItsOwnVariables) {
  test_support::ScopedEnv secret("WENDRIX_CONTROL_SECRET", "do-not-pass");
  test_support::ScopedEnv other("SOME_UNLISTED_VARIABLE", "nope");
  Json s = {{"envDump", (dir() / "env.json").string()}};
  auto p = acp::probe(adapter(s, {{"PROFILE_TOKEN_NAME", "own"}}), 20s);
  ASSERT_TRUE(p) << p.error();
  const Json env = Json::parse(test_support::read_file(dir() / "env.json"));
  const std::set<std::string> allowed = {
      "PATH", "LANG", "LC_ALL", "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "TEMP", "TMP", "XDG_CONFIG_HOME",
      "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY",
      "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "LOCALAPPDATA", "APPDATA", "PROFILE_TOKEN_NAME"};
  for (auto it = env.begin(); it != env.end(); ++it) {
    EXPECT_TRUE(allowed.count(it.key())) << it.key();
    EXPECT_FALSE(acp::is_wendrix_env(it.key())) << it.key();
  }
  EXPECT_EQ(env["PROFILE_TOKEN_NAME"], "own");
}

TEST(AcpAuthenticateRun, SendsAuthenticateOnlyForAnAdvertisedMethod) {
  const Json methods = Json::array({kAgentMethod, {{"id", 7}, {"name", "Numeric"}}});
  auto ok = acp::authenticate(adapter({{"authMethods", methods}}), "login", 180s);
  EXPECT_TRUE(ok) << ok.error();
  EXPECT_EQ(methods_received(), (std::vector<std::string>{"initialize", "authenticate"}));
  EXPECT_EQ(last_received("authenticate")["params"], (Json{{"methodId", "login"}}));
  expect_adapter_gone();

  auto missing = acp::authenticate(adapter({{"authMethods", methods}}), "7", 180s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "ACP authentication failed: Internal error (code -32603): ACP agent did not advertise authentication "
            "method \"7\"");
  EXPECT_EQ(methods_received(), (std::vector<std::string>{"initialize"}));
  expect_adapter_gone();

  auto refused = acp::authenticate(
      adapter({{"authMethods", methods}, {"authenticate", {{"error", {{"code", -32000}, {"message", "denied"}}}}}}),
      "login", 180s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ACP authentication failed: denied (code -32000)");

  auto silent = acp::authenticate(adapter({{"silent", true}}), "login", 1s);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "ACP authentication timed out after 1 seconds");
  expect_adapter_gone();

  auto exits = acp::authenticate(adapter({{"exitOn", "initialize"}}), "login", 20s);
  ASSERT_FALSE(exits);
  EXPECT_EQ(exits.error().rfind("ACP authentication failed: ", 0), 0u) << exits.error();

  EXPECT_EQ(acp::authenticate(acp::AdapterCommand{}, "login", 1s).error(), "ACP authentication command was empty");
  auto no_program = acp::authenticate(acp::AdapterCommand{{(dir() / "nope").string()}, {}, dir()}, "login", 1s);
  EXPECT_EQ(no_program.error().rfind("spawn ACP authentication command: ", 0), 0u) << no_program.error();
}

TEST(AcpAuthenticateRun, MalformedIdStartsNothing) {
  fs::remove(dir() / "pids");
  for (const std::string id : {std::string("login "), std::string(""), std::string(257, 'a'), std::string("a\nb")}) {
    auto r = acp::authenticate(adapter({{"authMethods", Json::array({kAgentMethod})}}), id, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ACP authentication method id is empty or malformed");
    EXPECT_FALSE(fs::exists(dir() / "pids")) << "an adapter was started for " << id.size() << " bytes";
  }
}

TEST(AcpAuthMethodIds, Rules) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {{"login", true},  {std::string(256, 'a'), true}, {std::string(257, 'a'), false},
                        {"", false},      {"   ", false},                {" login", false},
                        {"login\t", false}, {"lo\ngin", false},          {"lo\rgin", false},
                        {std::string("lo\0gin", 6), false}};
  for (const auto& c : cases) EXPECT_EQ(bool(acp::validate_auth_method_id(c.id)), c.valid) << c.id.size();
  const Json advertised = Json::array({{{"id", 7}}, {{"id", "Login"}}, "login", {{"id", "x\"y"}}});
  EXPECT_FALSE(acp::validate_advertised_auth_method("7", advertised));
  EXPECT_FALSE(acp::validate_advertised_auth_method("login", advertised));
  EXPECT_TRUE(acp::validate_advertised_auth_method("Login", advertised));
  EXPECT_TRUE(acp::validate_advertised_auth_method("x\"y", advertised));
  EXPECT_EQ(acp::validate_advertised_auth_method("a\"b", advertised).error(),
            "ACP agent did not advertise authentication method \"a\\\"b\"");
  EXPECT_EQ(acp::validate_advertised_auth_method("login", Json()).error(),
            "ACP agent did not advertise authentication method \"login\"");
}

TEST(AcpProbeJson, WrittenInOrderAndReadBack) {
  structured::AcpProbe p;
  p.protocol_version = "ProtocolVersion(1)";
  p.capabilities = Json{{"loadSession", true}};
  p.auth_methods = Json::array();
  p.session_config_options = {Json{{"id", "m"}}};
  EXPECT_EQ(p.to_json().dump(),
            R"J({"protocol_version":"ProtocolVersion(1)","capabilities":{"loadSession":true},"auth_methods":[],)J"
            R"J("agent_info":null,"session_config_options":[{"id":"m"}],"authentication_required":false})J");
  auto back = structured::AcpProbe::from_text(p.to_json().dump());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->to_json(), p.to_json());

  auto minimal = structured::AcpProbe::from_text(R"J({"protocol_version":"ProtocolVersion(1)","extra":1})J");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_TRUE(minimal->capabilities.is_null());
  EXPECT_TRUE(minimal->auth_methods.is_null());
  EXPECT_TRUE(minimal->agent_info.is_null());
  EXPECT_TRUE(minimal->session_config_options.empty());
  EXPECT_FALSE(minimal->authentication_required);

  EXPECT_EQ(structured::AcpProbe::from_text("{}").error().rfind("missing field `protocol_version`", 0), 0u);
  auto twice = structured::AcpProbe::from_text(R"({"protocol_version":"a","protocol_version":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().rfind("duplicate field `protocol_version`", 0), 0u) << twice.error();
}

TEST(AcpProbeRecord, StoresFindingsAndKeepsOptionsWhenNoneReported) {
  auto paths = *ec::EngineCatalogPaths::for_current_user();
  structured::AcpProbe p;
  p.protocol_version = "ProtocolVersion(1)";
  p.capabilities = Json{{"loadSession", true}, {"promptCapabilities", {{"image", true}}}};
  p.auth_methods = Json::array({kAgentMethod, {{"id", "term"}, {"type", "Terminal"}, {"args", {"--login"}}}});
  p.session_config_options = {Json{{"id", "model"}, {"name", "Model"}, {"type", "select"}, {"category", "model"},
                                   {"currentValue", "a"}, {"options", Json::array({{{"value", "a"}}})}}};
  auto stored = structured::record_acp_initialize_probe(paths, "custom:fake", "1.2.3", p);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->protocol_version, "ProtocolVersion(1)");
  EXPECT_EQ(stored->capabilities.session_load, ec::CapabilitySupport::Supported);
  EXPECT_EQ(stored->capabilities.images, ec::CapabilitySupport::Supported);
  EXPECT_EQ(stored->capabilities.models, ec::CapabilitySupport::Supported);
  EXPECT_EQ(stored->capabilities.authentication, ec::CapabilitySupport::Supported);
  ASSERT_EQ(stored->auth_methods.size(), 2u);
  EXPECT_EQ(stored->auth_methods[0].kind, "agent");
  EXPECT_EQ(stored->terminal_auth_methods.at("term").arguments, (std::vector<std::string>{"--login"}));
  ASSERT_EQ(stored->session_config_options.size(), 1u);

  const fs::path file = ec::negotiated_settings_path(paths.negotiated_dir, "custom:fake", "1.2.3");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A later probe without options and with sign-in required.
  structured::AcpProbe again = p;
  again.session_config_options.clear();
  again.authentication_required = true;
  auto second = structured::record_acp_initialize_probe(paths, "custom:fake", "1.2.3", again);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->authentication_required);
  EXPECT_EQ(second->session_config_options, stored->session_config_options);
  auto loaded = ec::load_negotiated_settings(paths.negotiated_dir, "custom:fake", "1.2.3");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->session_config_options, stored->session_config_options);

  EXPECT_EQ(structured::record_acp_initialize_probe(paths, "claude-code", "1.2.3", p).error().message,
            "negotiated ACP settings are only stored for dynamic engines");
}

TEST(AcpRedaction, MethodsWithoutCommands) {
  const Json methods = Json::array({kAgentMethod,
                                    {{"id", "term"}, {"type", "terminal"}, {"args", {"--login"}}, {"env", {{"K", "v"}}}},
                                    {{"id", ""}},
                                    {{"id", "login"}, {"name", "duplicate"}}});
  EXPECT_EQ(ec::redacted_auth_methods_value(methods),
            Json::parse(R"([{"id":"login","name":"Log in","description":"Browser sign-in","kind":"agent"},)"
                        R"({"id":"term","name":"Authentication","description":"","kind":"terminal"}])"));
  EXPECT_EQ(ec::redacted_auth_methods_value(Json{{"not", "a list"}}), Json::array());
}

TEST(EphemeralLaunch, SupportTable) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"codex", std::nullopt},
      {"opencode", std::nullopt},
      {"claude-code", std::nullopt},
      {"grok",
       "Grok CLI cannot safely isolate its OAuth credentials from user hooks and plugins: GROK_HOME owns both, and no "
       "verified no-extensions switch is available"},
      {"kimi-code",
       "Kimi ACP cannot safely isolate its OAuth credentials from user hooks and plugins: KIMI_CODE_HOME owns both, "
       "and the installed CLI has no verified disable-hooks switch"},
      {"Claude-Code", "this engine has no verified tool-free ACP launch profile"},
      {"registry:codex-acp", "this engine has no verified tool-free ACP launch profile"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(acp::ephemeral_hardening_support(key), want) << key;
}

TEST(EphemeralLaunch, ComponentAndEnvironmentFilter) {
  namespace cwd = acp::isolated_ephemeral_cwd;
  EXPECT_EQ(cwd::component("claude code/é.1", 80), "claudecode1");
  EXPECT_EQ(cwd::component(std::string(50, 'a') + "./" + std::string(50, 'b'), 80),
            std::string(50, 'a') + std::string(30, 'b'));
  EXPECT_EQ(cwd::component("é./ ", 80), "");
  EXPECT_EQ(cwd::component("a_b-c", 80), "a_b-c");

  std::map<std::string, std::string> env = {{"HOME", "/h"}, {"PATH", "/bin"}};
  auto same = env;
  acp::remove_wendrix_env(same);
  EXPECT_EQ(same, env);
  env["WENDRIX_TOKEN"] = "t";
  env["wendrix_log"] = "x";
  env["WENDRIX_"] = "bare";
  env["WENDRIXLOG"] = "kept";
  env["MY_WENDRIX_X"] = "kept";
  acp::remove_wendrix_env(env);
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"HOME", "/h"}, {"MY_WENDRIX_X", "kept"}, {"PATH", "/bin"}, {"WENDRIXLOG", "kept"}}));
}
