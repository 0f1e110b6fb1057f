// The Unreal steps of workspace writes without a core: where MCP
// configurations are looked for, what is found in them, which server is
// chosen, the version-control kind and the port rules.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/state/mutators.hpp"
#include "support/env.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace mut = core::mutators;

// Puts the default (empty) settings back at the end of a test.
struct SettingsGuard {
  ~SettingsGuard() { mut::set_unreal_settings({}); }
};

// A listener on 127.0.0.1 held for the scope; invalid when the port is busy.
struct Listener {
  int fd = -1;
  explicit Listener(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

TEST(UnrealDiscovery, CandidateFilesInOrderWithoutRepeats) {
  SettingsGuard guard;
  const fs::path box = test_support::sandbox();
  const fs::path listed = box / "listed.json", folder = box / "cfg", state = box / "state", project = box / "game";
  const fs::path profile = box / "profile", claude_project = box / "claude-proj", extra = box / "extra";
  for (const auto& f : {listed, folder / ".mcp.json", state / ".mcp.json", project / ".mcp.json",
                        claude_project / ".mcp.json", extra / ".mcp.json"})
    test_support::write_file(f, "{}");
  test_support::write_file(profile / ".claude.json",
                           Json{{"projects", {{claude_project.string(), Json::object()}, {(box / "gone").string(), 1}}}}.dump());
  // Repeats differ only in letter case, separators or blanks; a missing file drops out.
  const std::string paths = " " + listed.string() + " ;;" + folder.string() + ";" + box.string() + "/LISTED.JSON;" +
                            (box / "missing.json").string();
  test_support::ScopedEnv env("WENDRIX_MCP_PATHS", paths);
  test_support::ScopedEnv user("USERPROFILE", profile.string());
  mut::set_unreal_settings({{extra.string(), folder.string()}, {}, {}, {}});

  const auto got = mut::mcp_json_candidates(state, project / "Game.uproject");
  EXPECT_EQ(names(got), (std::vector<std::string>{listed.string(), (folder / ".mcp.json").string(),
                                                   (state / ".mcp.json").string(), (project / ".mcp.json").string(),
                                                   (claude_project / ".mcp.json").string(),
                                                   (extra / ".mcp.json").string()}));

  // Without the variables only the state's and the project's folders are searched.
  test_support::ScopedEnv no_env("WENDRIX_MCP_PATHS", std::nullopt);
  test_support::ScopedEnv no_user("USERPROFILE", std::nullopt);
  mut::set_unreal_settings({});
  EXPECT_EQ(names(mut::mcp_json_candidates(state, project / "Game.uproject")),
            (std::vector<std::string>{(state / ".mcp.json").string(), (project / ".mcp.json").string()}));
}

TEST(UnrealDiscovery, DefinitionsFlavoursAndFirstFileWins) {
  const fs::path box = test_support::sandbox();
  const fs::path first = box / "first.json", second = box / "second.json", fifo = box / "pipe.json",
                 big = box / "big.json";
  test_support::write_file(first, R"({"mcpServers":{
      "unreal":{"command":"/bin/true","env":{"MCP_UNREAL_PROJECT":"/p/Game.uproject"}},
      "spare":"not an object",
      "bridge":{"type":"http","command":"/opt/MCP-Unreal/run","env":{"UE_EDITOR_PATH":"/opt/UE_5.4/Engine/Binaries/UnrealEditor"}},
      "native":{"type":"streamable-http","url":"http://example.test:8123/mcp"}}})");
  test_support::write_file(second, R"({"mcpServers":{"unreal":{"command":"/bin/false-not-here"},
      "spare":{"type":"sse","command":"/no/such/program","env":{"UE_EDITOR_PATH":"/x/UE_5/y"}}}})");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test_support::write_file(big, R"({"mcpServers":{"huge":{"command":"/bin/true"}},"pad":")" +
                                    std::string(1024 * 1024, 'x') + "\"}");

  // The FIFO and the file over 1 MiB are skipped, without blocking.
  const auto found = mut::discover_mcp({fifo, first, big, second, box / "missing.json"});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, "unreal");
  EXPECT_EQ(found[0].def["command"], "/bin/true") << "the earlier file's definition is used";
  EXPECT_EQ(found[0].flavor, "unknown");
  EXPECT_EQ(found[0].project, std::optional<std::string>("/p/Game.uproject"));
  EXPECT_TRUE(found[0].available);
  EXPECT_EQ(found[1].name, "bridge");
  EXPECT_EQ(found[1].flavor, "bridge") << "a command naming mcp-unreal is a bridge whatever its type";
  EXPECT_EQ(found[1].engine, std::optional<std::string>("5.4"));
  EXPECT_FALSE(found[1].available);
  EXPECT_EQ(found[2].name, "native");
  EXPECT_EQ(found[2].flavor, "native");
  EXPECT_TRUE(found[2].available) << "a URL on another host counts as available";
  EXPECT_EQ(found[3].name, "spare") << "a definition that is not an object leaves its name free";
  EXPECT_EQ(found[3].flavor, "native");
  EXPECT_FALSE(found[3].engine) << "\"5\" is no engine version";
}

TEST(UnrealDiscovery, ChoiceRules) {
  SettingsGuard guard;
  auto d = [](const char* name, const char* flavor, bool available, std::optional<std::string> project = {},
              std::optional<std::string> engine = {}) {
    return mut::DiscoveredMcp{name, Json{{"command", name}}, flavor, project, engine, available};
  };
  const std::string project = "/Proj/MyShooter.uproject";
  mut::set_unreal_settings({{}, {{"shoot", "hinted"}, {"zzz", "never"}}, {}, {}});
  struct Case {
    const char* what;
    std::vector<mut::DiscoveredMcp> found;
    std::string requested;
    const char* want;  // nullptr: no choice
  };
  const std::vector<Case> cases = {
      {"requested name", {d("a", "unknown", false), d("b", "bridge", true)}, "a", "a"},
      {"requested name not found", {d("a", "unknown", true)}, "zz", nullptr},
      {"project match", {d("hinted", "native", true), d("p", "unknown", true, "  \\PROJ\\myshooter.uproject ")}, "", "p"},
      {"unavailable project match skipped", {d("p", "unknown", false, project), d("hinted", "native", true)}, "", "hinted"},
      {"bridge of the engine version", {d("x", "bridge", true, {}, "5.3"), d("y", "bridge", true, {}, "5.4")}, "", "y"},
      {"bridge bound to a project skipped", {d("x", "bridge", true, "/other.uproject", "5.4"), d("z", "native", true)}, "", nullptr},
      {"a lone unavailable definition", {d("only", "unknown", false)}, "", "only"},
      {"two unavailable definitions", {d("a", "unknown", false), d("b", "unknown", false)}, "", nullptr},
      {"nothing found", {}, "", nullptr},
  };
  for (const auto& c : cases) {
    Json got = mut::choose_mcp(c.found, project, "5.4", c.requested);
    if (!c.want) {
      EXPECT_TRUE(got.is_null()) << c.what << ": " << got.dump();
      continue;
    }
    ASSERT_TRUE(got.is_object()) << c.what;
    EXPECT_EQ(got["name"], c.want) << c.what;
    EXPECT_EQ(got.dump(), Json({{"name", c.want}, {"def", {{"command", c.want}}}, {"flavor", got["flavor"]}}).dump());
  }
}

TEST(UnrealDiscovery, VersionControlKindByPrefix) {
  SettingsGuard guard;
  EXPECT_EQ(mut::vcs_kind("/depot/Game/Game.uproject"), "none") << "no prefixes: none";
  mut::set_unreal_settings({{}, {}, {"/depot/", "d:/p4/"}, {"/depot/svn/", "/svn/"}});
  EXPECT_EQ(mut::vcs_kind("/Depot/Game/Game.uproject"), "perforce");
  EXPECT_EQ(mut::vcs_kind("D:\\P4\\Game.uproject"), "perforce");
  EXPECT_EQ(mut::vcs_kind("/depot/svn/Game.uproject"), "perforce") << "Perforce prefixes are looked at first";
  EXPECT_EQ(mut::vcs_kind("/svn/Game.uproject"), "svn");
  EXPECT_EQ(mut::vcs_kind("/home/me/Game.uproject"), "none");
}

TEST(UnrealDiscovery, OverridesAndPortRules) {
  for (const char* falsy : {R"({})", R"({"ue_mcp_settings":null})", R"({"ue_mcp_settings":false})",
                            R"({"ue_mcp_settings":0})", R"({"ue_mcp_settings":""})", R"({"ue_mcp_settings":{}})"}) {
    auto o = mut::ue_mcp_overrides(Json::parse(falsy));
    ASSERT_TRUE(o) << falsy;
    EXPECT_FALSE(*o) << falsy;
  }
  auto bad = mut::ue_mcp_overrides(Json::parse(R"({"ue_mcp_settings":[1]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "ue_mcp_settings must be an object");

  const Json workspaces = Json::parse(R"({"me":{"id":"me","ue_mcp_settings":{"native_port":41100}},
      "other":{"id":"other","ue_mcp_settings":{"native_port":41010,"bridge_rc_port":" +41011 ","proxy_port":true}}})");
  struct Case {
    const char* overrides;
    const char* want;  // a port or an error
  };
  const Case cases[] = {
      {R"({"native_port":9000,"proxy_port":null})", "9000"},
      {R"({"native_port":"9000"})", "9000"},
      {R"({"native_port":41100})", "41100"},  // the workspace's own port is not taken
      {R"({"native_port":"90a0"})", "native_port must be a number"},
      {R"({"native_port":"   "})", "native_port must be a number"},
      {R"({"native_port":{}})", "native_port must be a number"},
      {R"({"native_port":80})", "native_port must be between 1024 and 65535"},
      {R"({"native_port":true})", "native_port must be between 1024 and 65535"},
      {R"({"native_port":41011})", "port 41011 is already assigned to another Wendrix workspace"},
      {R"({"native_port":41020,"proxy_port":41020.7})", "Unreal MCP ports must be different from each other"},
      {R"({"backend":1,"native_port":9000})", "unknown Unreal MCP setting: backend"},
  };
  const Json record = Json::parse(R"({"id":"me","ue_mcp_settings":{"proxy_port":41099}})");
  for (const auto& c : cases) {
    const Json o = Json::parse(c.overrides);
    auto r = mut::resolve_ue_mcp_settings(workspaces, record, &o);
    if (std::isdigit(static_cast<unsigned char>(c.want[0]))) {
      ASSERT_TRUE(r) << c.overrides << ": " << r.error();
      EXPECT_EQ(r->first["native_port"], std::stoi(c.want)) << c.overrides;
      EXPECT_EQ(r->first["proxy_port"], 41099) << "a null override keeps the earlier value";
    } else {
      ASSERT_FALSE(r) << c.overrides;
      EXPECT_EQ(r.error(), c.want) << c.overrides;
    }
  }
}

TEST(UnrealDiscovery, AutomaticPortSkipsBusyAndTakenPorts) {
  Listener busy(8000);
  if (busy.fd < 0) GTEST_SKIP() << "port 8000 is in use on this machine";
  {
    Listener probe(8001);
    if (probe.fd < 0) GTEST_SKIP() << "port 8001 is in use on this machine";
  }
  auto r = mut::resolve_ue_mcp_settings(Json::object(), Json{{"id", "me"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->first["native_port"], 8001);
  // A port another workspace stores is skipped as well.
  const Json taken = Json::parse(R"({"o":{"id":"o","ue_mcp_settings":{"native_port":8001}}})");
  auto next = mut::resolve_ue_mcp_settings(taken, Json{{"id", "me"}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_GT(next->first["native_port"].get<int>(), 8001);
}

}  // namespace
