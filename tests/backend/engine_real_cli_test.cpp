// The real engine CLIs from npm, installed at test time into the sandbox:
// the program search finds them where npm puts them and reads their real
// version. Skipped, naming what is missing, without npm or the registry.

#include <gtest/gtest.h>

#include <future>

#include "backend/engine_driver.hpp"
#include "backend/engine_driver/unix.hpp"
#include "support/env.hpp"
#include "support/run.hpp"

namespace {

namespace ed = backend::engine_driver;

struct Pinned {
  ed::BuiltinEngineId engine;
  const char* package;
  const char* version;
};
const Pinned kClaude{ed::BuiltinEngineId::ClaudeCode, "@anthropic-ai/claude-code", "2.1.349"};
const Pinned kCodex{ed::BuiltinEngineId::Codex, "@openai/codex", "0.177.3"};
const Pinned kOpenCode{ed::BuiltinEngineId::OpenCode, "opencode-ai", "1.19.5"};

std::string spec(const Pinned& p) { return std::string(p.package) + "@" + p.version; }

TEST(EngineRealCli, NpmPackagesAreFoundAndReportTheirVersions) {
  const auto npm = ed::unix::which_unix("npm");
  if (!npm || !ed::unix::which_unix("node"))
    GTEST_SKIP() << "node or npm is not installed (Debian package nodejs): the real engine CLIs cannot be installed";
  const auto view = test_support::run_program({*npm, "view", spec(kClaude), "version"}, {}, {}, std::chrono::seconds(60));
  if (view.status != 0)
    GTEST_SKIP() << "the npm registry is not reachable, so " << spec(kClaude) << ", " << spec(kCodex) << " and "
                 << spec(kOpenCode) << " cannot be installed: " << view.err;

  // Claude Code and Codex in the npm prefix the system search looks at first;
  // OpenCode in the CLI install prefix, where its native binary is looked for.
  const std::string home = ed::unix::home_dir();
  const std::string global = ed::unix::join(home, ".npm-global");
  const std::string cli = ed::cli_install_prefix().string();
  const std::vector<std::string> quiet = {"--no-audit", "--no-fund", "--loglevel=error"};
  auto install = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), *npm);
    argv.insert(argv.end(), quiet.begin(), quiet.end());
    return test_support::run_program(argv, {}, {}, std::chrono::seconds(400));
  };
  auto global_run = std::async(std::launch::async, install,
                               std::vector<std::string>{"install", "-g", "--prefix", global, spec(kClaude), spec(kCodex)});
  auto local_run = std::async(std::launch::async, install, std::vector<std::string>{"install", "--prefix", cli, spec(kOpenCode)});
  const auto g = global_run.get(), l = local_run.get();
  ASSERT_EQ(g.status, 0) << g.err;
  ASSERT_EQ(l.status, 0) << l.err;

  EXPECT_EQ(ed::resolved_binary(kClaude.engine), ed::unix::join_all(global, {"bin", "claude"}));
  EXPECT_EQ(ed::resolved_binary(kCodex.engine), ed::unix::join_all(global, {"bin", "codex"}));
  const std::string native = ed::unix::join_all(cli, {"node_modules", "opencode-ai", "bin", "opencode"});
  const std::string opencode = ed::resolved_binary(kOpenCode.engine);
  EXPECT_TRUE(opencode == native || opencode == native + ".exe") << opencode;

  for (const auto& p : {kClaude, kCodex, kOpenCode}) {
    const auto version = ed::probe_version_within(p.engine, std::chrono::seconds(30));
    ASSERT_TRUE(version.has_value()) << p.package;
    EXPECT_NE(version->find(p.version), std::string::npos) << p.package << ": " << *version;
  }
}

}  // namespace
