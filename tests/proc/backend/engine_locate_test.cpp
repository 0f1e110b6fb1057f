// Where engine programs are found, whether they count as installed, and how
// their version is read, against fixture trees and fake programs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "backend/node_runtime.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace ed = backend::engine_driver;
using ed::BuiltinEngineId;
using test_support::ScopedEnv;
using test_support::write_file;

void make_file(const fs::path& p, const std::string& text, bool exec) {
  write_file(p, text);
  fs::permissions(p, exec ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
}

// An empty PATH folder, so no program of the machine is found by accident.
struct IsolatedPath {
  IsolatedPath() : empty(test_support::sandbox() / "emptybin"), path("PATH", (fs::create_directories(empty), empty.string())) {}
  fs::path empty;
  ScopedEnv path;
};

TEST(EngineLocate, OverrideThenCliPrefixThenSystemSearch) {
  IsolatedPath iso;
  const fs::path tools = test_support::sandbox() / "tools";
  make_file(tools / "codex-plain", "not executable", false);
  ScopedEnv cli("WENDRIX_CLI_HOME", (test_support::sandbox() / "cli").string());

  {  // An existing file wins even without execute bits, exactly as given.
    ScopedEnv o("WENDRIX_CODEX_PATH", (tools / "codex-plain").string());
    EXPECT_EQ(ed::codex_resolved(), (tools / "codex-plain").string());
  }
  ScopedEnv o("WENDRIX_CODEX_PATH", (tools / "missing").string());
  EXPECT_EQ(ed::codex_resolved(), "codex") << "nothing anywhere: the bare name";
  make_file(test_support::home_dir() / ".local/bin/codex", "#!/bin/sh\n", true);
  EXPECT_EQ(ed::codex_resolved(), (test_support::home_dir() / ".local/bin/codex").string());
  make_file(test_support::home_dir() / ".npm-global/bin/codex", "#!/bin/sh\n", true);
  EXPECT_EQ(ed::codex_resolved(), (test_support::home_dir() / ".local/bin/codex").string())
      << "an npm prefix counts only with its package folder";
  fs::create_directories(test_support::home_dir() / ".npm-global/lib/node_modules/@openai/codex");
  EXPECT_EQ(ed::codex_resolved(), (test_support::home_dir() / ".npm-global/bin/codex").string());
  make_file(test_support::sandbox() / "cli/bin/codex", "x", false);
  EXPECT_EQ(ed::codex_resolved(), (test_support::sandbox() / "cli/bin/codex").string());
  EXPECT_EQ(ed::launch_prefix(BuiltinEngineId::Codex), std::vector<std::string>{ed::codex_resolved()});
}

TEST(EngineLocate, CliInstallPrefixIsTrimmedAndFallsBack) {
  {
    ScopedEnv cli("WENDRIX_CLI_HOME", "   ");
    ScopedEnv root("WENDRIX_ROOT", "  /srv/wx  ");
    EXPECT_EQ(ed::cli_install_prefix(), fs::path("/srv/wx/cli"));
  }
  ScopedEnv cli("WENDRIX_CLI_HOME", std::nullopt);
  ScopedEnv root("WENDRIX_ROOT", std::nullopt);
  EXPECT_EQ(ed::cli_install_prefix(), fs::path(std::getenv("XDG_CONFIG_HOME")) / "Wendrix" / "cli");
}

TEST(EngineLocate, OpenCodeLauncherThatNamesAMissingNativeBinaryIsSkipped) {
  IsolatedPath iso;
  const fs::path cli = test_support::sandbox() / "cli";
  ScopedEnv home("WENDRIX_CLI_HOME", cli.string());
  make_file(cli / "bin/opencode", "#!/bin/sh\nexec \"%dp0%\\NODE_MODULES\\opencode-ai\\bin\\opencode\" \"$@\"\n", true);
  EXPECT_EQ(ed::opencode_resolved(), "opencode");
  make_file(cli / "node_modules/opencode-ai/bin/opencode", "native", true);
  EXPECT_EQ(ed::opencode_resolved(), (cli / "node_modules/opencode-ai/bin/opencode").string());

  const std::vector<std::string> native{"node_modules", "opencode-ai", "bin", "opencode"};
  make_file(cli / "fwd", "exec ../node_modules/opencode-ai/bin/opencode", false);
  EXPECT_TRUE(ed::shim_calls_native(cli / "fwd", native));
  make_file(cli / "big", std::string(65537, ' ') + "node_modules/opencode-ai/bin/opencode", false);
  EXPECT_FALSE(ed::shim_calls_native(cli / "big", native)) << "a file past 64 KiB is a real binary";
  make_file(cli / "bad", std::string("\xff\xfe node_modules/opencode-ai/bin/opencode"), false);
  EXPECT_FALSE(ed::shim_calls_native(cli / "bad", native));
}

TEST(EngineLocate, SearchHelpers) {
  const fs::path a = test_support::sandbox() / "a", b = test_support::sandbox() / "b";
  ScopedEnv path("PATH", ":" + a.string() + "::" + b.string() + ":" + a.string() + ":");
  EXPECT_EQ(ed::unix::search_dirs(), (std::vector<std::string>{a.string(), b.string()}));
  make_file(b / "tool", "#!/bin/sh\n", true);
  make_file(a / "tool", "plain", false);
  EXPECT_EQ(ed::unix::which_unix("tool"), (b / "tool").string()) << "only a runnable file counts";
  EXPECT_EQ(ed::unix::which_unix(""), std::nullopt);
  EXPECT_EQ(ed::unix::which_unix((a / "tool").string()), std::nullopt);
  EXPECT_EQ(ed::unix::path_or_bare("/no/such/tool"), "/no/such/tool");
  EXPECT_EQ(ed::unix::path_or_bare("nothing-here"), "nothing-here");

  EXPECT_EQ(ed::unix::join("", "x"), "/x");
  EXPECT_EQ(ed::unix::join("/a/", "x"), "/a/x");
  EXPECT_EQ(ed::unix::join_all("/a", {"b", "c"}), "/a/b/c");
  EXPECT_EQ(ed::unix::npm_prefixes(""), (std::vector<std::string>{"/.npm-global", "/usr/local", "/usr"}));
}

TEST(EngineLocate, GrokPackageBinInBothForms) {
  IsolatedPath iso;
  const fs::path pkg = test_support::home_dir() / ".npm-global/lib/node_modules/@xai-official/grok";
  make_file(pkg / "dist/cli.js", "#!/bin/sh\n", true);
  write_file(pkg / "package.json", R"({"bin":{"other":"dist/cli.js"}})");
  EXPECT_EQ(ed::grok_resolved(), "grok") << "an object without \"grok\" is skipped";
  write_file(pkg / "package.json", R"({"bin":{"grok":"dist/cli.js"}})");
  EXPECT_EQ(ed::grok_resolved(), (pkg / "dist/cli.js").string());
  write_file(pkg / "package.json", R"({"bin":"dist/cli.js"})");
  EXPECT_EQ(ed::grok_resolved(), (pkg / "dist/cli.js").string());
  write_file(pkg / "package.json", "{not json");
  EXPECT_EQ(ed::grok_resolved(), "grok");
}

TEST(EngineLocate, KimiHomeAndMuseReleaseBinary) {
  IsolatedPath iso;
  ScopedEnv kh("KIMI_CODE_HOME", (test_support::sandbox() / "kimi").string());
  make_file(test_support::sandbox() / "kimi/bin/kimi", "#!/bin/sh\n", true);
  EXPECT_EQ(ed::kimi_resolved(), (test_support::sandbox() / "kimi/bin/kimi").string());

  ScopedEnv cli("WENDRIX_CLI_HOME", (test_support::sandbox() / "cli").string());
  const fs::path muse = test_support::sandbox() / "cli/muse";
  make_file(muse / "muse-bin-1.2.3-R4", "#!/bin/sh\n", true);
  write_file(muse / ".muse-version", "1.2.3-RC1\n");
  EXPECT_EQ(ed::muse_resolved(), "muse") << "not a release version";
  write_file(muse / ".muse-version", " 1.2.3-R4\n");
  EXPECT_EQ(ed::muse_resolved(), (muse / "muse-bin-1.2.3-R4").string());
}

TEST(EngineLocate, InstalledCheck) {
  IsolatedPath iso;
  EXPECT_FALSE(ed::engine_installed(BuiltinEngineId::Antigravity));
  EXPECT_FALSE(ed::engine_installed(BuiltinEngineId::ClaudeCode));
  test_support::install_fake_as("engine_cli", iso.empty, "agy");
  test_support::install_fake_as("engine_cli", iso.empty, "claude");
  EXPECT_TRUE(ed::engine_installed(BuiltinEngineId::Antigravity));
  EXPECT_TRUE(ed::engine_installed(BuiltinEngineId::ClaudeCode));
}

TEST(EngineLocate, VersionProbeReadsEitherStreamAndIsBounded) {
  IsolatedPath iso;
  test_support::install_fake_as("engine_cli", iso.empty, "codex");
  const fs::path script = test_support::sandbox() / "script";
  ScopedEnv s("ENGINE_CLI_SCRIPT", script.string());
  using std::chrono::milliseconds;
  {
    ScopedEnv v("ENGINE_CLI_VERSION", "  codex-cli 0.9.1 \n");
    EXPECT_EQ(ed::probe_version(BuiltinEngineId::Codex), "codex-cli 0.9.1");
  }
  write_file(script, "stderr 2.0.0 (beta)\nexit 3\n");
  EXPECT_EQ(ed::probe_version(BuiltinEngineId::Codex), "2.0.0 (beta)") << "the exit status is not looked at";
  write_file(script, "");
  EXPECT_EQ(ed::probe_version(BuiltinEngineId::Codex), std::nullopt) << "nothing printed";
  write_file(script, "print 1.0\nhang\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ed::probe_version_within(BuiltinEngineId::Codex, milliseconds(300)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(ed::probe_version(BuiltinEngineId::Grok), std::nullopt) << "a program that is not there";

  // A node program as the prefix is never run.
  const fs::path node = test_support::sandbox() / "n/node";
  make_file(node, "#!/bin/sh\necho 99\n", true);
  ScopedEnv o("WENDRIX_CODEX_PATH", node.string());
  EXPECT_EQ(ed::probe_version(BuiltinEngineId::Codex), std::nullopt);
}

TEST(EngineLocate, NpmCommandForms) {
  const fs::path node = test_support::sandbox() / "node/bin/node";
  make_file(node, "", true);
  EXPECT_EQ(ed::npm_process_using(node, {"NPM", "view", "x"}).program, "npm");
  make_file(test_support::sandbox() / "node/lib/node_modules/npm/bin/npm-cli.js", "", false);
  auto p = ed::npm_process_using(node, {"npm", "view", "x"});
  EXPECT_EQ(p.program, node.string());
  EXPECT_EQ(p.args, (std::vector<std::string>{
                        (test_support::sandbox() / "node/lib/node_modules/npm/bin/npm-cli.js").string(), "view", "x"}));
  EXPECT_EQ(ed::npm_process_using(std::nullopt, {"npmx"}).args, std::vector<std::string>{"npmx"});
  ScopedEnv cli("WENDRIX_CLI_HOME", "/opt/wx-cli");
  EXPECT_EQ(ed::npm_prefix_install_argv("@openai/codex", true),
            (std::vector<std::string>{"npm", "install", "-g", "@openai/codex@latest", "--prefix", "/opt/wx-cli"}));
  EXPECT_EQ(ed::npm_prefix_install_argv("opencode-ai", false)[3], "opencode-ai");
}

}  // namespace
