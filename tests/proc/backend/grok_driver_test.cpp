// Grok's launch record: the project config.toml with the program's sections
// kept up to date, the theme mapping, flags and environment.
#include <gtest/gtest.h>

#include "backend/engines/claude.hpp"
#include "backend/engines/grok.hpp"
#include "model/agent.hpp"
#include "model/workspace.hpp"
#include "plugins/user.hpp"
#include "storage.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace grok = backend::engines::grok;
using backend::engine_driver::LaunchSpec;

constexpr const char* TEAM = "http://127.0.0.1:9/team/mcp";
const std::string WENDRIX =
    "[mcp_servers.wendrix]\nurl = \"http://127.0.0.1:9/team/mcp\"\n"
    "headers = { Authorization = \"Bearer ${WENDRIX_MCP_TOKEN}\" }\n";

struct Context {
  explicit Context(backend::engines::claude::LaunchContext c) { backend::engines::claude::set_launch_context(std::move(c)); }
  ~Context() { backend::engines::claude::set_launch_context({}); }
};

struct Appearance {
  explicit Appearance(std::uint8_t v) { grok::GROK_APPEARANCE.store(v); }
  ~Appearance() { grok::GROK_APPEARANCE.store(1); }
};

tl::expected<LaunchSpec, std::string> build(const model::Agent& a, const std::string& preamble = "brief",
                                            const std::string& url = TEAM) {
  const model::Workspace ws;
  return grok::build_with_prefix({"grok"}, a, ws, test_support::sandbox(), "secret-tok", preamble, url);
}

TEST(GrokDriver, ReplacesOneSectionInPlace) {
  const std::optional<std::string> sec = "[mcp_servers.w]\nurl = \"new\"\n\n";
  struct Case {
    std::string in;
    std::optional<std::string> section;
    std::string out;
  };
  const Case cases[] = {
      // Stale section: header, keys, comments and blank lines go; one blank line follows the new one.
      {"a = 1\n[mcp_servers.w]\nurl = \"old\"\n# c\n\n\n[other]\nb = 2\n\n\n", sec,
       "a = 1\n[mcp_servers.w]\nurl = \"new\"\n\n[other]\nb = 2\n"},
      {"", sec, "[mcp_servers.w]\nurl = \"new\"\n"},
      {"a = 1  \n", sec, "a = 1\n\n[mcp_servers.w]\nurl = \"new\"\n"},
      // Removed when no section is given; CR LF line ends are read.
      {"a = 1\r\n[mcp_servers.w]\r\nurl = 1\r\n[x]\r\n", std::nullopt, "a = 1\n[x]\n"},
      {"a = 1", std::nullopt, "a = 1\n"},
      {"", std::nullopt, "\n"},
      // A second header is dropped with its keys and gets no second copy.
      {"[mcp_servers.w]\nk = 1\n[y]\n  [mcp_servers.w]  \nk = 2\n", sec, "[mcp_servers.w]\nurl = \"new\"\n\n[y]\n"},
      // Spaces inside the brackets or a quoted key are another header.
      {"[ mcp_servers.w ]\nk = 1\n", sec, "[ mcp_servers.w ]\nk = 1\n\n[mcp_servers.w]\nurl = \"new\"\n"},
      {"[mcp_servers.\"w\"]\n", sec, "[mcp_servers.\"w\"]\n\n[mcp_servers.w]\nurl = \"new\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(grok::replace_mcp_section(c.in, "w", c.section), c.out) << c.in;
}

TEST(GrokDriver, MapsThemesByIdThenColour) {
  using T = grok::ThemeColours;
  const std::pair<T, std::string> cases[] = {
      {{"neon-afterglow", {255, 255, 255}, {0, 255, 0}}, "rosepine"},
      {{"violet-spectrum", {}, {}}, "oscura"},
      {{"default-terminals-light", {}, {}}, "grokday"},
      {{"corvanthe", {}, {}}, "tokyonight"},
      {{"graphite-glass", {}, {}}, "groknight"},
      {{"mine", {255, 255, 255}, {0, 0, 255}}, "grokday"},    // white terminal background
      {{"mine", {10, 10, 10}, {128, 130, 128}}, "groknight"},  // grey accent
      {{"mine", {10, 10, 10}, {0, 128, 255}}, "tokyonight"},   // hue 210
      {{"mine", {10, 10, 10}, {128, 0, 255}}, "oscura"},       // hue 270
      {{"mine", {10, 10, 10}, {255, 0, 160}}, "rosepine"},     // hue 322
      {{"mine", {10, 10, 10}, {255, 0, 40}}, "groknight"},     // hue 351
      {{"mine", {10, 10, 10}, {0, 255, 128}}, "groknight"},    // hue 150
      {{"mine", {10, 10, 10}, {0, 255, 175}}, "tokyonight"},   // hue 161
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(grok::mapped_grok_theme(t), want) << t.id << " " << int(t.accent[0]);
}

TEST(GrokDriver, AppearanceFromThePreference) {
  const fs::path pref = test_support::sandbox() / "ui.json";
  storage::set_pref_path(pref);
  const std::pair<std::string, int> cases[] = {{R"({"wendrix.grok-appearance": "minimal"})", 0},
                                              {R"({"wendrix.grok-appearance": "standard"})", 2},
                                              {R"({"wendrix.grok-appearance": "Standard"})", 1},
                                              {R"({"wendrix.grok-appearance": 2})", 1},
                                              {"not json", 1}};
  for (const auto& [text, want] : cases) {
    test_support::write_file(pref, text);
    grok::load_prefs();
    EXPECT_EQ(grok::GROK_APPEARANCE.load(), want) << text;
  }
  storage::set_pref_path(std::nullopt);
  grok::GROK_APPEARANCE.store(1);
}

TEST(GrokDriver, EmptyFolderFlagsAndEnvironment) {
  Context ctx({.tasks_clause = "SHOW TASKS",
               .grok_launch_effort = [](const std::string& m, const std::string& e) { return m + ":" + e; }});
  model::Agent a;
  a.id = "g1";
  a.effort = "low";
  const std::pair<std::string, std::vector<std::string>> modes[] = {{"always-approve", {"--always-approve"}},
                                                                    {"auto", {"--permission-mode", "auto"}},
                                                                    {"yolo", {"--permission-mode", "default"}},
                                                                    {"", {"--permission-mode", "default"}}};
  for (const auto& [mode, tail] : modes) {
    a.permission_mode = mode;
    auto l = build(a, "intro SHOW TASKS outro", std::string(TEAM) + "?agent=secret-tok");
    ASSERT_TRUE(l) << l.error();
    // An empty model still gets its (empty) argument.
    std::vector<std::string> want = {"grok", "--fullscreen", "--cwd", test_support::sandbox().string(), "--model", "",
                                     "--effort", ":low", "--rules", "SHOW TASKS", "--trust"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(l->argv, want) << mode;
    ASSERT_EQ(l->files.size(), 1u);
    EXPECT_EQ(l->files[0].first, test_support::sandbox() / ".grok" / "config.toml");
    EXPECT_EQ(l->files[0].second, WENDRIX);
    EXPECT_EQ(l->env, (std::vector<std::pair<std::string, std::string>>{{"WENDRIX_MCP_TOKEN", "secret-tok"},
                                                                       {"GROK_THEME", "groknight"}}));
  }
  // Without the paragraph the preamble leaves no trace.
  auto l = build(a, "just a brief");
  for (const auto& x : l->argv) EXPECT_EQ(x.find("brief"), std::string::npos);
  EXPECT_TRUE(std::find(l->argv.begin(), l->argv.end(), "--rules") == l->argv.end());

  {
    Appearance minimal(0);
    l = build(a);
    EXPECT_EQ(l->argv[1], "--minimal");
    EXPECT_EQ(l->env.size(), 1u);
  }
  {
    Appearance standard(2);
    l = build(a);
    EXPECT_EQ(l->argv[1], "--fullscreen");
    EXPECT_EQ(l->env.size(), 1u);
  }
  grok::set_active_theme_source([] { return grok::ThemeColours{"neon-afterglow", {}, {}}; });
  EXPECT_EQ(build(a)->env.back(), (std::pair<std::string, std::string>{"GROK_THEME", "rosepine"}));
  grok::set_active_theme_source({});
}

TEST(GrokDriver, UserFileKeptStaleSectionsReplaced) {
  const fs::path config = test_support::sandbox() / ".grok" / "config.toml";
  test_support::write_file(config, test_support::read_file(test_support::source_dir() /
                                                           "tests/fixtures/engines/grok/config.toml"));
  model::Agent a;
  a.id = "g1";
  auto l = build(a);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->files[0].second, "# my Grok settings\nmodel = \"grok-4.5\"\n\n" + WENDRIX +
                                    "\n[mcp_servers.mine]\ncommand = \"my-server\"\n\n[ui]\ntheme = \"dark\"\n");
  EXPECT_EQ(l->files[0].second.find("old-token"), std::string::npos);
  // The record only carries the new text; the pane writes it.
  EXPECT_NE(test_support::read_file(config).find("old-token"), std::string::npos);
}

TEST(GrokDriver, ConfigThatIsNotTextIsNeverReplaced) {
  const fs::path config = test_support::sandbox() / ".grok" / "config.toml";
  const std::string bytes =
      test_support::read_file(test_support::source_dir() / "tests/fixtures/engines/grok/config-latin1.toml");
  test_support::write_file(config, bytes);
  model::Agent a;
  auto l = build(a);
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().find("not valid UTF-8"), std::string::npos) << l.error();
  EXPECT_EQ(test_support::read_file(config), bytes);

  // A config path that cannot be read (a folder) is refused as well.
  fs::remove(config);
  fs::create_directories(config);
  EXPECT_FALSE(build(a));
}

TEST(GrokDriver, PluginSectionsKeptUpToDate) {
  const fs::path config = test_support::sandbox() / ".grok" / "config.toml";
  test_support::write_file(config, "[mcp_servers.gone]\ncommand = \"old\"\n\n[mcp_servers.conn]\nurl = \"stale\"\n");
  plugins::set_mcp_servers_source([] {
    return plugins::McpServerList{{"conn", {.url = "https://x", .bearer_env = "X_TOKEN"}}, {"new", {.command = "n"}}};
  });
  model::Agent a;
  auto l = build(a);
  plugins::set_mcp_servers_source({});
  ASSERT_TRUE(l);
  // A plug-in no longer listed keeps its section; listed ones are replaced or added.
  EXPECT_EQ(l->files[0].second,
            "[mcp_servers.gone]\ncommand = \"old\"\n\n"
            "[mcp_servers.conn]\nurl = \"https://x\"\nheaders = { Authorization = \"Bearer ${X_TOKEN}\" }\n"
            "enabled = true\nstartup_timeout_sec = 120\n\n" +
                WENDRIX + "\n[mcp_servers.new]\ncommand = \"n\"\nenabled = true\nstartup_timeout_sec = 120\n");
}

TEST(GrokDriver, PluginSections) {
  plugins::UserMcp remote{.url = "https://x.example/mcp", .bearer_env = "X_TOKEN"};
  EXPECT_EQ(plugins::user::grok_toml_section("conn", remote),
            "[mcp_servers.conn]\nurl = \"https://x.example/mcp\"\n"
            "headers = { Authorization = \"Bearer ${X_TOKEN}\" }\nenabled = true\nstartup_timeout_sec = 120\n");
  plugins::UserMcp local{.command = "node", .args = {"a b", "\"q\""}, .env = {{"B", "2"}, {"A", "1"}}};
  EXPECT_EQ(plugins::user::grok_toml_section("p", local),
            "[mcp_servers.p]\ncommand = \"node\"\nargs = [\"a b\", \"\\\"q\\\"\"]\n"
            "env = { \"A\" = \"1\", \"B\" = \"2\" }\nenabled = true\nstartup_timeout_sec = 120\n");
  EXPECT_EQ(plugins::user::grok_toml_section("e", {}), "[mcp_servers.e]\nenabled = true\nstartup_timeout_sec = 120\n");
}

}  // namespace
