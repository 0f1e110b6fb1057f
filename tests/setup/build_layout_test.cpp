// The build's own rules: the include check between layers and the build
// stamp, run as the build runs them (cmake -P) on small trees of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/env.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using test_support::run_program;
using test_support::write_file;

namespace {

const std::string LAYERS = "base;proc;term;core;look;window";

// A program's path on PATH (the runner starts a path, not a name).
std::string program(const std::string& name) {
  const auto found = test_support::find_on_path(name);
  return found ? found->string() : name;
}

test_support::RunResult check_layer(const fs::path& src, const std::string& layer) {
  return run_program({program("cmake"), "-DLAYER=" + layer, "-DSRC=" + src.string(), "-DLAYERS=" + LAYERS,
                      "-DSTAMP=" + (src.parent_path() / (layer + ".checked")).string(), "-P",
                      (test_support::source_dir() / "cmake/CheckLayers.cmake").string()});
}

}  // namespace

TEST(LayerCheck, AnIncludeOfAHigherLayerFailsNamingBothFiles) {
  const fs::path src = test_support::sandbox() / "tree/src";
  write_file(src / "base/util/fs.hpp", "#pragma once\n");
  write_file(src / "window/termview/termview.hpp", "#pragma once\n");
  write_file(src / "core/core/state/store.hpp", "#pragma once\n#include \"util/fs.hpp\"\n");
  write_file(src / "core/core/state/store.cpp",
             "#include \"store.hpp\"\n#include \"core/state/store.hpp\"\n#include <vector>\n");
  const auto ok = check_layer(src, "core");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::exists(src.parent_path() / "core.checked"));

  write_file(src / "core/core/state/store.cpp", "#include \"store.hpp\"\n#include \"termview/termview.hpp\"\n");
  const auto bad = check_layer(src, "core");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("src/core/core/state/store.cpp"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("src/window/termview/termview.hpp"), std::string::npos) << bad.err;
  // The window layer may include it.
  write_file(src / "window/frame/app.cpp", "#include \"termview/termview.hpp\"\n#include \"util/fs.hpp\"\n");
  EXPECT_EQ(check_layer(src, "window").status, 0);
}

TEST(LayerCheck, TheRealTreeHasOnlyLayerFoldersAndPassesEveryLayer) {
  const fs::path src = test_support::source_dir() / "src";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(src)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"base", "bin", "core", "look", "main.cpp", "proc", "term", "window"}));
  const fs::path scratch = test_support::sandbox() / "stamps";
  fs::create_directories(scratch);
  for (const char* layer : {"base", "proc", "term", "core", "look", "window"}) {
    const auto r = run_program({program("cmake"), std::string("-DLAYER=") + layer, "-DSRC=" + src.string(), "-DLAYERS=" + LAYERS,
                                "-DSTAMP=" + (scratch / layer).string(), "-P",
                                (test_support::source_dir() / "cmake/CheckLayers.cmake").string()});
    EXPECT_EQ(r.status, 0) << layer << ": " << r.err;
  }
}

namespace {

test_support::RunResult git(const fs::path& repo, std::vector<std::string> args) {
  std::vector<std::string> argv{program("git"), "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@t", "GIT_COMMITTER_NAME=t",
                            "GIT_COMMITTER_EMAIL=t@t"});
}

test_support::RunResult stamp(const fs::path& repo, const fs::path& out) {
  return run_program({program("cmake"), "-DSRC=" + repo.string(), "-DOUT=" + out.string(),
                      "-DTEMPLATE=" + (test_support::source_dir() / "cmake/build_info.cpp.in").string(),
                      "-DWENDRIX_VERSION=1.2.3", "-DWENDRIX_BUILD_PROFILE=release", "-P",
                      (test_support::source_dir() / "cmake/StampBuildInfo.cmake").string()});
}

std::string head(const fs::path& repo) {
  auto r = git(repo, {"rev-parse", "--short=12", "HEAD"});
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

}  // namespace

TEST(BuildStamp, RewrittenOnlyWhenTheRevisionOrTheDirtyFlagChanges) {
  const fs::path repo = test_support::sandbox() / "repo";
  const fs::path out = test_support::sandbox() / "gen/build_info.cpp";
  fs::create_directories(repo);
  ASSERT_EQ(git(repo, {"init", "-q"}).status, 0);
  write_file(repo / "a.txt", "one\n");
  ASSERT_EQ(git(repo, {"add", "a.txt"}).status, 0);
  ASSERT_EQ(git(repo, {"commit", "-qm", "one"}).status, 0);

  ASSERT_EQ(stamp(repo, out).status, 0);
  const std::string first = test_support::read_file(out);
  EXPECT_NE(first.find("\"" + head(repo) + "\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"1.2.3\""), std::string::npos);
  const auto t0 = fs::last_write_time(out);

  // Nothing changed: the file and its time stay.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(stamp(repo, out).status, 0);
  EXPECT_EQ(fs::last_write_time(out), t0);
  EXPECT_EQ(test_support::read_file(out), first);

  // A tracked change marks it dirty.
  write_file(repo / "a.txt", "two\n");
  ASSERT_EQ(stamp(repo, out).status, 0);
  EXPECT_NE(test_support::read_file(out).find("\"" + head(repo) + "+dirty\""), std::string::npos);

  // A new commit, without any configure step, is stamped.
  ASSERT_EQ(git(repo, {"commit", "-qam", "two"}).status, 0);
  ASSERT_EQ(stamp(repo, out).status, 0);
  const std::string third = test_support::read_file(out);
  EXPECT_NE(third.find("\"" + head(repo) + "\""), std::string::npos) << third;
  EXPECT_EQ(third.find("+dirty"), std::string::npos);
}
