// window-probe's quick-open and process-category commands, run as a user
// would against real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/env.hpp"
#include "support/run.hpp"

namespace {

namespace fs = std::filesystem;

test_support::RunResult probe(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(60)) {
  args.insert(args.begin(), (fs::path(WENDRIX_BINARY_DIR) / "window-probe").string());
  return test_support::run_program(args, {}, {}, limit);
}

void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

}  // namespace

TEST(QuickOpenProbe, RanksTheTreeAndSkipsIgnoredNamesAndLinks) {
  const fs::path tree = test_support::sandbox() / "tree";
  touch(tree / ".gitignore", "logs/\n# comment\n!keep\n*.tmp\ndocs/api\nSecrets\n");
  touch(tree / "src" / "main.rs");
  touch(tree / "src" / "main_test.rs");
  touch(tree / "docs" / "readme.md");
  touch(tree / "logs" / "main.log");
  touch(tree / "secrets" / "main.key");
  touch(tree / "Node_Modules" / "main" / "index.js");
  touch(tree / "build");
  fs::create_symlink("src/main.rs", tree / "main-link.rs");

  auto r = probe({"quick-open", tree.string(), "Src Main"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_GE(out.size(), 2u) << r.out;
  EXPECT_EQ(out.front(), "src/main.rs");
  EXPECT_EQ(out.back(), "entries 4 truncated no");
  for (const auto& line : out) {
    EXPECT_NE(line.rfind("logs", 0), 0u) << line;
    EXPECT_NE(line.rfind("secrets", 0), 0u) << line;
    EXPECT_NE(line.rfind("Node_Modules", 0), 0u) << line;
    EXPECT_NE(line, "build");
    EXPECT_NE(line, "main-link.rs");
  }
}

TEST(QuickOpenProbe, EmptyQueryOrderAndAFifoGitignore) {
  const fs::path tree = test_support::sandbox() / "order";
  for (const char* f : {"a/by.rs", "a/bx.rs", "a/bc.rs", "a/b.rs"}) touch(tree / f);
  auto r = probe({"quick-open", tree.string(), ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a/b.rs\na/bc.rs\na/bx.rs\na/by.rs\nentries 4 truncated no\n");

  ASSERT_EQ(::mkfifo((tree / ".gitignore").c_str(), 0600), 0);
  r = probe({"quick-open", tree.string(), ""}, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 0) << "the walk blocked on the FIFO";
  EXPECT_EQ(r.out, "a/b.rs\na/bc.rs\na/bx.rs\na/by.rs\n.gitignore\nentries 5 truncated no\n");
}

TEST(QuickOpenProbe, TwentyThousandAndOneFilesAreCut) {
  const fs::path tree = test_support::sandbox() / "big";
  for (int d = 0; d < 41; ++d) {
    const fs::path dir = tree / ("d" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 500 && d * 500 + f < 20001; ++f) std::ofstream(dir / ("f" + std::to_string(f)));
  }
  auto r = probe({"quick-open", tree.string(), "zzz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "entries 20000 truncated yes\n");
}

TEST(QuickOpenProbe, UnreadableRootIsAnError) {
  auto r = probe({"quick-open", (test_support::sandbox() / "missing").string(), "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "error No such file or directory\n");
  EXPECT_EQ(probe({"quick-open", "only-root"}).status, 2);
}

TEST(ProcessCategoryProbe, PrintsTheSectionLabel) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--", "-zsh"}, "Shells\n"},
      {{"--", "/bin/bash"}, "Shells\n"},
      {{"--", "Claude"}, "Agent & helpers\n"},
      {{"--", "node"}, "Applications & tools\n"},
      {{"--agent", "--", "zsh"}, "Agent & helpers\n"},
      {{"--", ".exe"}, "Applications & tools\n"},
  };
  for (auto& c : cases) {
    c.args.insert(c.args.begin(), "process-category");
    auto r = probe(c.args);
    EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  EXPECT_EQ(probe({"process-category", "zsh"}).status, 2);
}
