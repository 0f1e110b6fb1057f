#include "browser/browser.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/env.hpp"

using nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST(UiPrefs, LoadMissingBrokenAndNull) {
  fs::path p = test_support::program_root() / ".wendrix_ui.json";
  EXPECT_FALSE(browser::load_ui_pref(p, "a"));
  test_support::write_file(p, "not json");
  EXPECT_FALSE(browser::load_ui_pref(p, "a"));
  test_support::write_file(p, "[1,2]");
  EXPECT_FALSE(browser::load_ui_pref(p, "a"));
  test_support::write_file(p, R"({"a": null, "b": 3})");
  auto a = browser::load_ui_pref(p, "a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_null());
  EXPECT_EQ(*browser::load_ui_pref(p, "b"), 3);
  EXPECT_FALSE(browser::load_ui_pref(p, "c"));
}

TEST(UiPrefs, SaveKeepsOrderIndentAndFinalNewline) {
  fs::path p = test_support::program_root() / ".wendrix_ui.json";
  test_support::write_file(p, R"({"z": 1, "a": 2})");
  browser::save_ui_pref(p, "a", "x");
  browser::save_ui_pref(p, "m", ordered_json{{"k", true}});
  EXPECT_EQ(test_support::read_file(p), "{\n  \"z\": 1,\n  \"a\": \"x\",\n  \"m\": {\n    \"k\": true\n  }\n}\n");
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
}

TEST(UiPrefs, BrokenFileCountsAsEmptyAndMissingFolderIsSilent) {
  fs::path p = test_support::program_root() / ".wendrix_ui.json";
  test_support::write_file(p, "{broken");
  browser::save_ui_pref(p, "k", 1);
  EXPECT_EQ(test_support::read_file(p), "{\n  \"k\": 1\n}\n");
  browser::save_ui_pref(test_support::sandbox() / "missing" / "ui.json", "k", 1);  // no throw, no file
  EXPECT_FALSE(fs::exists(test_support::sandbox() / "missing"));
}

TEST(UiPrefs, ConcurrentSaversLoseNothing) {
  fs::path p = test_support::program_root() / ".wendrix_ui.json";
  constexpr int kProcs = 3, kThreads = 3, kKeys = 15;
  std::vector<pid_t> kids;
  for (int pr = 0; pr < kProcs; ++pr) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int k = 0; k < kKeys; ++k) browser::save_ui_pref(p, "p" + std::to_string(pr) + "." + std::to_string(k), k);
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) browser::save_ui_pref(p, "t" + std::to_string(t) + "." + std::to_string(k), k);
    });
  }
  for (auto& th : threads) th.join();
  for (pid_t pid : kids) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto doc = ordered_json::parse(test_support::read_file(p));
  EXPECT_EQ(doc.size(), static_cast<std::size_t>((kProcs + kThreads) * kKeys));
}

TEST(Shotdump, WindowSizeRule) {
  struct Case {
    const char* value;
    std::optional<std::array<float, 2>> want;
  };
  const Case cases[] = {
      {"800x600", std::array<float, 2>{1000, 680}},
      {"20000X20000", std::array<float, 2>{16384, 16384}},
      {" 1440 x 900 ", std::array<float, 2>{1440, 900}},
      {"1200.5x800", std::array<float, 2>{1200.5f, 800}},
      {"1440,900", std::nullopt},
      {"x900", std::nullopt},
      {"0x900", std::nullopt},
      {"-5x900", std::nullopt},
      {"1200xinf", std::nullopt},
      {"12 00x900", std::nullopt},
      {"1200x800x3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(browser::parse_shotdump_size(c.value), c.want) << c.value;
}

TEST(Shotdump, FileNameKeepsOnlyLettersAndDigits) {
  EXPECT_EQ(browser::shotdump_file_name("a b/c"), "wendrix_shotdump_a-b-c.png");
  EXPECT_EQ(browser::shotdump_file_name("toolbar-grid2"), "wendrix_shotdump_toolbar-grid2.png");
  EXPECT_EQ(browser::shotdump_file_name("\xC3\xA9"), "wendrix_shotdump_--.png");
}
