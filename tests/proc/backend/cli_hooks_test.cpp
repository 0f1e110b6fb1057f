// Session hooks in the CLIs' own configuration: Kimi Code's managed block,
// Grok's hook file and pager setting, and what a launch's augment does with
// them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/engines/claude.hpp"
#include "backend/session.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using backend::engine_driver::BuiltinEngineId;
namespace session = backend::session;
using test_support::read_file;
using test_support::write_file;

const fs::path EXE = "/opt/wendrix app/bin/wendrix";

std::string block_for(const std::string& exe) {
  auto cmd = [&](const char* flag) { return nlohmann::json("\"" + exe + "\" " + flag).dump(); };
  return "# BEGIN WENDRIX MANAGED SESSION HOOK\n[[hooks]]\nevent = \"SessionStart\"\ncommand = " +
         cmd("--capture-kimi-session") + "\n\n[[hooks]]\nevent = \"UserPromptSubmit\"\ncommand = " +
         cmd("--inject-kimi-task-instructions") +
         "\n\n[[hooks]]\nevent = \"PostToolUse\"\nmatcher = \"^TodoList$\"\ncommand = " + cmd("--publish-kimi-tasks") +
         "\n# END WENDRIX MANAGED SESSION HOOK";
}

TEST(KimiHook, BlockInstalledOnceAroundUserText) {
  const fs::path config = test_support::sandbox() / "kimi" / "config.toml";
  const std::string block = block_for(EXE.string());
  const std::string stray =
      "[[hooks]]\nevent = \"PostToolUse\"\ncommand = \"/old/wendrix --publish-kimi-tasks\"\n\n";
  const std::string own_hook = "[[hooks]]\nevent = \"Stop\"\ncommand = \"notify-send done\"\n";
  struct Case {
    const char* what;
    std::string before;  // "" for a missing file
    std::string after;
    std::string settled = {};  // what a second run makes of it, when not `after`
  };
  const Case cases[] = {
      {"missing file", "", block + "\n"},
      {"user settings only", "default_model = \"k2\"\n", "default_model = \"k2\"\n\n" + block + "\n"},
      {"block between settings", "a = 1\n\n" + block + "\n[ui]\ntheme = \"dark\"\n",
       "a = 1\n\n" + block + "\n[ui]\ntheme = \"dark\"\n"},
      {"old block refreshed, text after it on the next line",
       "a = 1\r\n# BEGIN WENDRIX MANAGED SESSION HOOK\r\nold\r\n# END WENDRIX MANAGED SESSION HOOK b = 2\r\n",
       "a = 1\n\n" + block + "\n b = 2\n"},
      {"stray entry removed, the user's own hook kept", own_hook + "\n" + stray + "[ui]\nx = 1\n",
       own_hook + "\n[ui]\nx = 1\n\n" + block + "\n"},
      {"begin marker without an end", "a = 1\n# BEGIN WENDRIX MANAGED SESSION HOOK\n",
       "a = 1\n# BEGIN WENDRIX MANAGED SESSION HOOK\n\n" + block + "\n", "a = 1\n\n" + block + "\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(config.parent_path());
    if (!c.before.empty()) write_file(config, c.before);
    ASSERT_TRUE(session::ensure_kimi_hook_at(config, EXE)) << c.what;
    EXPECT_EQ(read_file(config), c.after) << c.what;
    const std::string settled = c.settled.empty() ? c.after : c.settled;
    if (settled != c.after) {
      ASSERT_TRUE(session::ensure_kimi_hook_at(config, EXE)) << c.what;
      EXPECT_EQ(read_file(config), settled) << c.what;
    }
    // The next run finds nothing to change and does not write.
    const auto stamp = fs::last_write_time(config) - std::chrono::hours(1);
    fs::last_write_time(config, stamp);
    ASSERT_TRUE(session::ensure_kimi_hook_at(config, EXE)) << c.what;
    EXPECT_EQ(read_file(config), settled) << c.what;
    EXPECT_EQ(fs::last_write_time(config), stamp) << c.what;
  }
}

TEST(KimiHook, UserFilesAreNeverRebuiltFromNothing) {
  const fs::path config = test_support::sandbox() / "kimi" / "config.toml";
  const std::string latin1 = "name = \"caf\xe9\"\n";
  write_file(config, latin1);
  auto r = session::ensure_kimi_hook_at(config, EXE);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not valid UTF-8"), std::string::npos);
  EXPECT_EQ(read_file(config), latin1);

  // No executable, or one whose path cannot be quoted: nothing written.
  fs::remove(config);
  EXPECT_EQ(session::ensure_kimi_hook_at(config, std::nullopt).error(), "resolve Wendrix executable");
  EXPECT_FALSE(session::ensure_kimi_hook_at(config, fs::path("/a\"b/wendrix")));
  EXPECT_FALSE(fs::exists(config));

  // A rewritten file keeps its permission bits.
  write_file(config, "a = 1\n");
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(session::ensure_kimi_hook_at(config, EXE));
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(KimiHook, StripStrayHooks) {
  EXPECT_EQ(session::strip_stray_wendrix_hooks(""), "");
  EXPECT_EQ(session::strip_stray_wendrix_hooks("a\r\nb"), "a\nb\n");
  EXPECT_EQ(session::strip_stray_wendrix_hooks("[[hooks]]\ncommand = \"x --capture-kimi-session\"\n  [[hooks]]\nc = 1\n"),
            "  [[hooks]]\nc = 1\n");
}

TEST(GrokHook, HookFileAndPagerSetting) {
  const fs::path home = test_support::sandbox() / "h";
  ASSERT_TRUE(session::ensure_grok_hook(home, EXE));
  const Json doc = Json::parse(read_file(home / ".grok" / "hooks" / "wendrix-session.json"));
  EXPECT_EQ(doc, Json::parse(R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command",
             "command":"\"/opt/wendrix app/bin/wendrix\" --publish-cli-session"}]}]}})"));
  EXPECT_EQ(read_file(home / ".grok" / "hooks" / "wendrix-session.json"), doc.dump(2));

  // "$" would be expanded by Grok: refused, and no file replaced.
  fs::remove_all(home / ".grok");
  auto r = session::ensure_grok_hook(home, fs::path("/opt/$HOME/wendrix"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Grok expands `$` inside a hook command; refusing to install one");
  EXPECT_FALSE(fs::exists(home / ".grok"));
  EXPECT_FALSE(session::ensure_grok_hook(home, fs::path("/opt/\"q/wendrix")));
  EXPECT_FALSE(fs::exists(home / ".grok"));

  const fs::path pager = home / ".grok" / "pager.toml";
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "disable_plugins = true\n"},
      {"blank", " \n\n", "disable_plugins = true\n"},
      {"false without spaces, CRLF", "disable_plugins=false\r\nwidth = 80\r\n", "disable_plugins = true\nwidth = 80\n"},
      {"false with spaces, indented", "  disable_plugins =  false\n", "disable_plugins = true\n"},
      {"key missing, last line not empty", "width = 80", "width = 80\n\ndisable_plugins = true\n"},
      {"key missing, blank last line", "width = 80\n\n", "width = 80\n\ndisable_plugins = true\n"},
      {"similar key kept", "disable_plugins_list = 1\n", "disable_plugins_list = 1\n\ndisable_plugins = true\n"},
  };
  for (const auto& c : cases) {
    fs::remove(pager);
    if (c.before) write_file(pager, *c.before);
    ASSERT_TRUE(session::ensure_grok_pager_setting(home)) << c.what;
    EXPECT_EQ(read_file(pager), c.after) << c.what;
    ASSERT_TRUE(session::ensure_grok_pager_setting(home)) << c.what;
    EXPECT_EQ(read_file(pager), c.after) << c.what;
  }
  write_file(pager, "x = \"\xff\"\n");
  EXPECT_FALSE(session::ensure_grok_pager_setting(home));
  EXPECT_EQ(read_file(pager), "x = \"\xff\"\n");
}

// The fixture configurations of a user (CRLF line ends, own settings and
// hooks, a stale block between settings, a stray entry) come back in the
// fixed forms, and a second installation changes nothing.
TEST(CliHookFixtures, KimiConfigAndGrokPagerOfAUser) {
  const fs::path fixtures = test_support::sandbox() / "fixtures";
  test_support::copy_fixture_tree("engines/kimi", fixtures / "kimi");
  test_support::copy_fixture_tree("engines/grok", fixtures / "grok");
  const fs::path config = fixtures / "kimi" / "config-user.toml";
  std::string expected = read_file(fixtures / "kimi" / "config-user.expected.toml");
  expected.replace(expected.find("@BLOCK@"), 7, block_for(EXE.string()));
  ASSERT_TRUE(session::ensure_kimi_hook_at(config, EXE));
  EXPECT_EQ(read_file(config), expected);
  ASSERT_TRUE(session::ensure_kimi_hook_at(config, EXE));
  EXPECT_EQ(read_file(config), expected);

  const fs::path home = test_support::sandbox() / "grok-home";
  write_file(home / ".grok" / "pager.toml", read_file(fixtures / "grok" / "pager-user.toml"));
  ASSERT_TRUE(session::ensure_grok_pager_setting(home));
  EXPECT_EQ(read_file(home / ".grok" / "pager.toml"), read_file(fixtures / "grok" / "pager-user.expected.toml"));
}

// The launch context's executable for the length of a test.
struct ScopedExecutable {
  explicit ScopedExecutable(std::optional<fs::path> exe) : saved_(backend::engines::claude::launch_context()) {
    auto ctx = saved_;
    ctx.own_executable = [exe] { return exe; };
    backend::engines::claude::set_launch_context(ctx);
  }
  ~ScopedExecutable() { backend::engines::claude::set_launch_context(saved_); }
  backend::engines::claude::LaunchContext saved_;
};

session::PreparedSession prepared(BuiltinEngineId engine, session::SessionLaunch launch) {
  session::PreparedSession p{launch, "a1", test_support::sandbox() / "ws", test_support::sandbox() / "cache", {},
                             session::SessionRestore::Fresh, engine};
  p.binding.nonce = "0123456789abcdef0123456789abcdef";
  return p;
}

std::string env_of(const backend::engine_driver::LaunchSpec& l, const std::string& name) {
  for (const auto& [k, v] : l.env)
    if (k == name) return v;
  return "<unset>";
}

TEST(SessionAugment, KimiResumeDropsAgentFilesAndInstallsTheBlock) {
  const fs::path kimi_home = test_support::sandbox() / "kimi";
  test_support::ScopedEnv env("KIMI_CODE_HOME", kimi_home.string());
  ScopedExecutable exe(EXE);
  backend::engine_driver::LaunchSpec l;
  l.argv = {"kimi", "--agent-file", "/a.md", "--yolo", "--agent-file", "/b.md"};
  auto p = prepared(BuiltinEngineId::KimiCode, {session::SessionLaunch::Resume, "session_abc"});
  ASSERT_TRUE(p.augment(l));
  EXPECT_EQ(l.argv, (std::vector<std::string>{"kimi", "--yolo", "--session", "session_abc"}));
  EXPECT_EQ(read_file(kimi_home / "config.toml"), block_for(EXE.string()) + "\n");
  EXPECT_EQ(env_of(l, "WENDRIX_SESSION_ENGINE"), "kimi-code");

  // A config that is not UTF-8: left as it is, and the launch still goes on.
  write_file(kimi_home / "config.toml", "\xfe\n");
  backend::engine_driver::LaunchSpec l2;
  l2.argv = {"kimi"};
  ASSERT_TRUE(p.augment(l2));
  EXPECT_EQ(read_file(kimi_home / "config.toml"), "\xfe\n");
  EXPECT_EQ(env_of(l2, "WENDRIX_SESSION_NONCE"), p.binding.nonce);
}

TEST(SessionAugment, GrokPagerIsWrittenEvenWhenTheHookIsRefused) {
  ScopedExecutable exe(fs::path("/opt/$x/wendrix"));
  backend::engine_driver::LaunchSpec l;
  l.argv = {"grok"};
  auto p = prepared(BuiltinEngineId::Grok, {session::SessionLaunch::Fresh, "0f8fad5b-d9cb-469f-a165-70867728950e"});
  ASSERT_TRUE(p.augment(l));
  EXPECT_FALSE(fs::exists(test_support::home_dir() / ".grok" / "hooks" / "wendrix-session.json"));
  EXPECT_EQ(read_file(test_support::home_dir() / ".grok" / "pager.toml"), "disable_plugins = true\n");
  EXPECT_EQ(env_of(l, "WENDRIX_SESSION_AGENT_ID"), "a1");
}

}  // namespace
