#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "support/env.hpp"
#include "theme_import/scan.hpp"

namespace {

using namespace theme_import;
namespace fs = std::filesystem;

const std::string kGhostty = "background = #101010\nforeground = #efefef\n";
const std::string kWarp = "background: '#111111'\nforeground: '#eeeeee'\n";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  test_support::write_file(p, text);
}

// Polls like the theme studio, once per "frame", until the scan ends.
void run(ImportState& s, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (s.scanning() && std::chrono::steady_clock::now() < deadline) {
    s.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(s.scanning()) << "scan did not finish";
}

std::vector<std::string> labels(const std::vector<ImportedTheme>& c) {
  std::vector<std::string> out;
  for (const auto& t : c) out.push_back(t.label);
  return out;
}

fs::path config_home() { return fs::path(std::getenv("XDG_CONFIG_HOME")); }

TEST(ScanSummary, Texts) {
  EXPECT_EQ(scan_summary(0, 0, 3), "No Warp or Ghostty theme files found on this PC.");
  EXPECT_EQ(scan_summary(1, 1, 0), "1 theme from 1 files.");
  EXPECT_EQ(scan_summary(2, 3, 1), "2 themes from 3 files \u00b7 1 skipped.");
  EXPECT_EQ(scan_summary(0, 2, 2), "0 themes from 2 files \u00b7 2 skipped.");
}

// A home folder with Warp and Ghostty files: candidates in order (Ghostty
// first, then Warp breadth first, entries sorted), failures as skipped.
TEST(ImportScan, FindsCandidatesInOrder) {
  const fs::path home = test_support::home_dir();
  const fs::path root = test_support::sandbox() / "override";
  put(root / "first.yaml", kWarp + "name: First\n");
  put(root / "config", kGhostty + "theme = Override\n");
  put(home / ".warp/themes/b.yml", kWarp);
  put(home / ".warp/themes/a.YAML", kWarp + "name: Alpha\n");
  put(home / ".warp/themes/notes.txt", kWarp);
  put(home / ".warp/themes/.yaml", kWarp);
  put(home / ".warp/themes/c.yaml.bak", kWarp);
  put(home / ".warp/themes/sub/one/two/deep.yaml", kWarp);
  put(home / ".warp/themes/sub/one/two/three/too-deep.yaml", kWarp);
  put(home / ".warp/themes/sub/broken.yaml", "just: words\n");
  put(home / ".warpstuff/themes/extra.yml", kWarp);
  put(config_home() / "ghostty/config.ghostty", kGhostty);
  fs::create_directories(config_home() / "ghostty/config");  // a folder: passed over
  ::setenv("WENDRIX_THEME_IMPORT_ROOT", root.c_str(), 1);

  ImportState s;
  EXPECT_FALSE(s.poll());
  s.start();
  run(s);
  EXPECT_EQ(labels(s.candidates()),
            (std::vector<std::string>{"config", "config.ghostty", "first.yaml", "a.YAML", "b.yml",
                                      "extra.yml", "sub/one/two/deep.yaml"}));
  EXPECT_EQ(s.candidates()[0].name, "Override");
  EXPECT_EQ(s.candidates()[0].source, ImportSource::Ghostty);
  EXPECT_EQ(s.candidates()[2].source, ImportSource::Warp);
  EXPECT_EQ(s.candidates()[3].name, "Alpha");
  EXPECT_EQ(s.candidates()[4].name, "b");
  ASSERT_EQ(s.skipped().size(), 1u);
  EXPECT_EQ(s.skipped()[0], (Skipped{"sub/broken.yaml", "No background, foreground, or ANSI colours found."}));
  EXPECT_EQ(s.summary(), "7 themes from 8 files \u00b7 1 skipped.");
  EXPECT_FALSE(s.poll());
}

TEST(ImportScan, DefaultLocationsAndDuplicates) {
  const fs::path home = test_support::home_dir();
  put(home / ".warp/themes/a.yaml", kWarp);
  ::setenv("WENDRIX_THEME_IMPORT_ROOT", "", 1);  // empty: ignored
  auto dirs = warp_theme_dirs();
  ASSERT_GE(dirs.size(), 6u);
  EXPECT_EQ(dirs[0], home / ".warp/themes");
  EXPECT_EQ(dirs[5], home / ".warp-integration/themes");

  // The override naming the same folder appears once, first.
  ::setenv("WENDRIX_THEME_IMPORT_ROOT", (home / ".warp/./themes").c_str(), 1);
  dirs = warp_theme_dirs();
  EXPECT_EQ(dirs[0], home / ".warp/./themes");
  EXPECT_EQ(std::count_if(dirs.begin(), dirs.end(), [&](const fs::path& p) {
              return fs::weakly_canonical(p) == fs::weakly_canonical(home / ".warp/themes");
            }),
            1);
  const auto ghostty = ghostty_config_paths();
  ASSERT_EQ(ghostty.size(), 6u);
  EXPECT_EQ(ghostty[2], config_home() / "ghostty/config.ghostty");
  EXPECT_EQ(ghostty[5], home / "Library/Application Support/com.mitchellh.ghostty/config");

  // No files anywhere.
  fs::remove_all(home / ".warp");
  ::unsetenv("WENDRIX_THEME_IMPORT_ROOT");
  ImportState s;
  s.start();
  run(s);
  EXPECT_EQ(s.summary(), "No Warp or Ghostty theme files found on this PC.");
}

// FIFOs, devices, link loops, deep folders and a huge file: the scan ends
// quickly and none of them is opened as a theme.
TEST(ImportScan, HostileHomeFinishesQuickly) {
  const fs::path home = test_support::home_dir();
  const fs::path themes = home / ".warp/themes";
  put(themes / "good.yaml", kWarp);
  ASSERT_EQ(::mkfifo((themes / "fifo.yaml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", themes / "zero.yaml");
  fs::create_symlink("/dev/tty", themes / "tty.yml");
  fs::create_symlink("loop.yaml", themes / "loop.yaml");
  fs::create_directory_symlink(".", themes / "again");
  fs::path deep = themes;
  for (int i = 0; i < 60; ++i) deep /= "d";
  put(deep / "lost.yaml", kWarp);
  {
    const fs::path huge = themes / "huge.yaml";
    test_support::write_file(huge, "");
    fs::resize_file(huge, 4ull << 30);  // sparse, never read
  }
  ASSERT_EQ(::mkfifo((home / ".warp-fifo").c_str(), 0600), 0);
  fs::create_directories(config_home() / "ghostty");
  ASSERT_EQ(::mkfifo((config_home() / "ghostty/config").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", config_home() / "ghostty/config.ghostty");
  const fs::path root = test_support::sandbox() / "root-fifo";
  ASSERT_EQ(::mkfifo(root.c_str(), 0600), 0);
  ::setenv("WENDRIX_THEME_IMPORT_ROOT", root.c_str(), 1);

  const auto started = std::chrono::steady_clock::now();
  ImportState s;
  s.start();
  run(s, std::chrono::seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  std::vector<std::string> got = labels(s.candidates());
  // Through the "again" link the good file is found again, at most three
  // folders down.
  EXPECT_EQ(got, (std::vector<std::string>{"good.yaml", "again/good.yaml", "again/again/good.yaml",
                                            "again/again/again/good.yaml"}));
  std::vector<Skipped> huge;
  for (const auto& k : s.skipped()) {
    EXPECT_TRUE(k.label.ends_with("huge.yaml")) << k.label;
    if (k.label == "huge.yaml") huge.push_back(k);
  }
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0].reason, "Too large for a theme file.");
}

TEST(ImportScan, WalkLimits) {
  const fs::path dir = test_support::sandbox() / "many";
  for (int i = 0; i < 200; ++i) put(dir / fmt::format("t{:03}.yaml", i), kWarp);
  Collected c = collect_candidates({dir}, {});
  EXPECT_EQ(c.candidates.size(), 200u);
  EXPECT_TRUE(c.skipped.empty());  // exactly 200 and nothing left

  fs::create_directories(dir / "zz-empty");
  c = collect_candidates({dir}, {});
  ASSERT_EQ(c.skipped.size(), 1u);
  EXPECT_EQ(c.skipped[0], (Skipped{"Theme files", "Only the first 200 theme files were scanned."}));

  const fs::path wide = test_support::sandbox() / "wide";
  std::vector<fs::path> dirs;
  for (int i = 0; i < 81; ++i) {
    dirs.push_back(wide / fmt::format("f{:02}", i));
    fs::create_directories(dirs.back());
  }
  dirs.push_back(test_support::sandbox() / "does-not-exist");  // costs nothing
  std::rotate(dirs.begin(), dirs.end() - 1, dirs.end());
  c = collect_candidates(dirs, {});
  ASSERT_EQ(c.skipped.size(), 1u);
  EXPECT_EQ(c.skipped[0], (Skipped{"Folders", "Only the first 80 folders were scanned."}));

  // 600 entries: only 500 are looked at.
  const fs::path crowded = test_support::sandbox() / "crowded";
  for (int i = 0; i < 600; ++i) put(crowded / fmt::format("x{:03}.txt", i), "");
  const auto listed = read_dir_sorted(crowded, 500);
  EXPECT_EQ(listed.size(), 500u);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  EXPECT_TRUE(read_dir_sorted(test_support::sandbox() / "nope", 500).empty());
}

TEST(ImportScan, TimeBudgetEndsTheWalk) {
  const fs::path a = test_support::sandbox() / "a";
  const fs::path b = test_support::sandbox() / "b";
  put(a / "one.yaml", kWarp);
  put(b / "two.yaml", kWarp);
  const auto base = std::chrono::steady_clock::now();
  int calls = 0;
  int jump_at = 2;  // the deadline, folder a, then folder b
  Clock jumpy = [&] { return base + std::chrono::seconds(calls++ >= jump_at ? 6 : 0); };
  Collected c = collect_candidates({a, b}, {}, jumpy);
  EXPECT_EQ(c.candidates.size(), 1u);
  ASSERT_EQ(c.skipped.size(), 1u);
  EXPECT_EQ(c.skipped[0], (Skipped{"b", "Scan budget expired before this folder was read."}));

  calls = 0;
  jump_at = 1;  // expired before the first folder
  c = collect_candidates({a, b}, {}, jumpy);
  EXPECT_TRUE(c.candidates.empty());
  EXPECT_EQ(c.skipped.size(), 1u);
}

TEST(ImportState, EndWithoutFinishedAndRestart) {
  ImportState s;
  s.set_scan_body([](ScanSender tx) {
    auto t = std::make_unique<ImportedTheme>();
    t->label = "x.yaml";
    tx.send(std::move(t));
    for (int i = 0; i < 250; ++i) tx.send(Skipped{"s", "r"});
  });
  s.start();
  run(s);
  EXPECT_EQ(s.candidates().size(), 1u);
  EXPECT_EQ(s.skipped().size(), 200u);
  EXPECT_EQ(s.summary(), "1 theme from 1 files \u00b7 200 skipped.");

  // A second start discards the old results; the old thread stops sending.
  std::atomic<bool> old_stopped{false};
  s.set_scan_body([&](ScanSender tx) {
    while (tx.send(Skipped{"old", "r"})) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    old_stopped = true;
  });
  s.start();
  s.set_scan_body([](ScanSender tx) { tx.send(Finished{0, 0}); });
  s.start();
  run(s);
  EXPECT_TRUE(s.skipped().empty());
  EXPECT_EQ(s.summary(), "No Warp or Ghostty theme files found on this PC.");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!old_stopped && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(old_stopped.load());
}

}  // namespace
