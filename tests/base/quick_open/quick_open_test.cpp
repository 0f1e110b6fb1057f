// The quick-open index against real folders: what a walk keeps and skips,
// how queries rank, and the walk life cycle under a test clock with walk
// threads the test starts (or never starts) itself.
#include "quick_open/quick_open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using quick_open::Clock;
using quick_open::Entry;
using quick_open::Index;

void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::vector<std::string> rels(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.rel);
  return out;
}

std::set<std::string> rel_set(const std::vector<Entry>& entries) {
  auto v = rels(entries);
  return {v.begin(), v.end()};
}

std::vector<Entry> entries_of(std::vector<std::string> paths) {
  std::vector<Entry> out;
  for (const auto& p : paths) out.push_back(quick_open::make_entry(p, "/r/" + p));
  return out;
}

std::vector<std::string> ranked(const std::vector<Entry>& entries, const std::string& query) {
  std::vector<std::string> out;
  for (const auto& m : quick_open::rank(entries, query)) out.push_back(entries[m.index].rel);
  return out;
}

// The tree of the ignore rules: a ".gitignore" with names, patterns and
// comments, built-in names in odd case, and links to a file and a folder.
fs::path ignore_tree() {
  const fs::path root = test_support::sandbox() / "tree";
  touch(root / ".gitignore", "logs/\n# comment\n!keep\n*.tmp\ndocs/api\r\nSecrets\n");
  touch(root / "src" / "main.rs");
  touch(root / "src" / "lib.rs");
  touch(root / "logs" / "today.log");
  touch(root / "secrets" / "key.pem");
  touch(root / "Node_Modules" / "pkg" / "index.js");
  touch(root / "BUILD" / "out.o");
  touch(root / "build");
  touch(root / "keep");
  touch(root / "scratch.tmp");
  touch(root / "docs" / "api" / "index.md");
  fs::create_symlink("src/main.rs", root / "main-link.rs");
  fs::create_directory_symlink("src", root / "src-link");
  return root;
}

// Walk threads started by hand: each job waits until the test runs it.
struct HeldWalks {
  std::vector<std::function<void()>> jobs;
  quick_open::ThreadStarter starter() {
    return [this](std::function<void()> job) -> tl::expected<void, std::string> {
      jobs.push_back(std::move(job));
      return {};
    };
  }
};

struct TestClock {
  Clock::time_point t = Clock::now();
  std::function<Clock::time_point()> fn() {
    return [this] { return t; };
  }
  void advance(std::chrono::milliseconds d) { t += d; }
};

// Runs the owner's calling pattern until the in-flight walk is delivered.
void settle(Index& index) {
  const auto until = Clock::now() + std::chrono::seconds(20);
  index.collect();
  while (index.in_flight && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    index.collect();
  }
  ASSERT_FALSE(index.in_flight) << "the walk did not deliver";
}

// A walk on a thread of its own, abandoned when it does not end in time.
std::optional<quick_open::Walked> walk_within(const fs::path& root, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<quick_open::Walked>>();
  auto result = done->get_future();
  std::thread([done, root] { done->set_value(quick_open::walk(root)); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace

TEST(QuickOpenWalk, KeepsFilesAndSkipsIgnoredNamesAndLinks) {
  const auto root = ignore_tree();
  auto walked = quick_open::walk(root);
  EXPECT_FALSE(walked.error);
  EXPECT_FALSE(walked.truncated);
  EXPECT_EQ(rel_set(walked.entries), (std::set<std::string>{".gitignore", "src/main.rs", "src/lib.rs", "keep",
                                                            "scratch.tmp", "docs/api/index.md"}));
  for (const auto& e : walked.entries) EXPECT_EQ(e.path, root / e.rel);
}

TEST(QuickOpenWalk, GitignoreGivesOnlyPlainNames) {
  EXPECT_EQ(quick_open::ignored_names("logs/\n# comment\n!keep\n*.tmp\ndocs/api\nSecrets\n"),
            (std::vector<std::string>{"logs", "secrets"}));
  EXPECT_EQ(quick_open::ignored_names("  out//  \r\n\r\nA?b\n[x]\n/abs\n"), (std::vector<std::string>{"out"}));
  std::string many;
  for (int i = 0; i < 250; ++i) many += "n" + std::to_string(i) + "\n";
  auto names = quick_open::ignored_names(many);
  ASSERT_EQ(names.size(), 200u);
  EXPECT_EQ(names.back(), "n199");
}

TEST(QuickOpenWalk, GitignoreThatIsNotARegularFileDoesNotBlockTheWalk) {
  const fs::path root = test_support::sandbox() / "fifo";
  touch(root / "a.rs");
  ASSERT_EQ(::mkfifo((root / ".gitignore").c_str(), 0600), 0);
  auto walked = walk_within(root, std::chrono::seconds(10));
  ASSERT_TRUE(walked) << "the walk blocked on the FIFO";
  EXPECT_EQ(rel_set(walked->entries), (std::set<std::string>{"a.rs", ".gitignore"}));

  // A link named ".gitignore" is not followed either.
  const fs::path linked = test_support::sandbox() / "linked";
  touch(linked / "a.rs");
  touch(linked / "b.rs");
  touch(test_support::sandbox() / "elsewhere", "a.rs\n");
  fs::create_symlink(test_support::sandbox() / "elsewhere", linked / ".gitignore");
  EXPECT_EQ(rel_set(quick_open::walk(linked).entries), (std::set<std::string>{"a.rs", "b.rs"}));
}

TEST(QuickOpenWalk, UnreadableRootReportsTheSystemMessage) {
  auto walked = quick_open::walk(test_support::sandbox() / "missing");
  EXPECT_TRUE(walked.entries.empty());
  EXPECT_EQ(walked.error, "No such file or directory");
}

TEST(QuickOpenWalk, StopsAtTwentyThousandFiles) {
  const fs::path root = test_support::sandbox() / "big";
  // Folders do not count: 200 folders of 100 files each.
  for (int d = 0; d < 200; ++d) {
    const fs::path dir = root / ("d" + std::to_string(d)) / "inner";
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) std::ofstream(dir / ("f" + std::to_string(f)));
  }
  auto full = quick_open::walk(root);
  EXPECT_EQ(full.entries.size(), 20000u);
  EXPECT_FALSE(full.truncated);

  std::ofstream(root / "one-more");
  auto cut = quick_open::walk(root);
  EXPECT_EQ(cut.entries.size(), 20000u);
  EXPECT_TRUE(cut.truncated);
  EXPECT_FALSE(cut.error);
}

TEST(QuickOpenEntry, DisplayFormAndClasses) {
  auto e = quick_open::make_entry("Src/Main_2.rs", "/r/Src/Main_2.rs");
  EXPECT_EQ(e.lower, "src/main_2.rs");
  EXPECT_EQ(e.name_start, 4u);
  std::uint32_t letters = 0;
  for (char c : std::string("srcmainrs")) letters |= 1u << (c - 'a');
  EXPECT_EQ(e.mask, letters | 1u << 26 | 1u << 27);

  auto odd = quick_open::make_entry("a\\b\xFF.txt", "/r/x");
  EXPECT_EQ(odd.rel, "a/b\xEF\xBF\xBD.txt");
  EXPECT_EQ(odd.name_start, 2u);
  EXPECT_EQ(quick_open::make_entry("top", "/r/top").name_start, 0u);
}

TEST(QuickOpenRank, ScoresAsWorkedOut) {
  auto e = quick_open::make_entry("src/main.rs", "/r/src/main.rs");
  EXPECT_EQ(quick_open::score_from(e, "mn", 0), 37);
  EXPECT_EQ(quick_open::score_from(e, "mx", 0), std::nullopt);
  // 'main' inside "domain" scores 34 from the start; the start after the
  // slash gives 13 + 3 x 11 + 25.
  auto entries = entries_of({"domain/main.rs"});
  auto m = quick_open::rank(entries, "main");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(quick_open::score_from(entries[0], "main", 0), 34);
  EXPECT_EQ(m[0].score, 71);
}

TEST(QuickOpenRank, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string query;
    std::vector<std::string> expect;
  } cases[] = {
      {"empty query: length, then bytes", {"a/by.rs", "a/bc.rs", "a/bx.rs", "a/b.rs"}, "", {"a/b.rs", "a/bc.rs", "a/bx.rs", "a/by.rs"}},
      {"white space only", {"bb", "a"}, " \t\xE3\x80\x80 ", {"a", "bb"}},
      {"spaces inside are dropped", {"docs/readme.md", "src/main.rs"}, "  Src Main ", {"src/main.rs"}},
      {"a digit needs a digit", {"notes.md", "v2/notes.md"}, "2", {"v2/notes.md"}},
      {"ASCII-only case folding", {"\xC3\xA9.txt", "\xC3\x89.txt"}, "\xC3\x89", {"\xC3\x89.txt"}},
      {"file name matches first", {"main/other.rs", "src/main.rs"}, "main", {"src/main.rs", "main/other.rs"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ranked(entries_of(c.files), c.query), c.expect) << c.what;
  }
  auto entries = entries_of({"src/main.rs", "lib/domain.rs"});
  EXPECT_EQ(quick_open::rank(entries, "Src Main"), quick_open::rank(entries, "srcmain"));
}

TEST(QuickOpenRank, KeepsTheBest120) {
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i) files.push_back("f" + std::to_string(i));
  auto entries = entries_of(files);
  auto m = quick_open::rank(entries, "");
  ASSERT_EQ(m.size(), 120u);
  EXPECT_EQ(entries[m.front().index].rel, "f0");
}

TEST(QuickOpenIndex, WalksRanksAndKeepsOrResetsOnSetRoot) {
  const auto root = ignore_tree();
  Index index;
  index.set_root(root);
  EXPECT_EQ(index.generation, 1u);
  index.ensure_walk();
  ASSERT_TRUE(index.in_flight);
  settle(index);
  EXPECT_EQ(index.entries.size(), 6u);
  EXPECT_EQ(index.generation, 2u);
  index.refresh("Src Main");
  ASSERT_FALSE(index.matches.empty());
  EXPECT_EQ(index.entries[index.matches[0].index].rel, "src/main.rs");

  // The same folder, spelled differently, keeps everything.
  index.set_root(root / "." / "");
  EXPECT_EQ(index.entries.size(), 6u);
  EXPECT_FALSE(index.matches.empty());
  EXPECT_EQ(index.last_query, "Src Main");
  EXPECT_EQ(index.generation, 2u);

  index.set_root(root / "src");
  EXPECT_TRUE(index.entries.empty());
  EXPECT_TRUE(index.matches.empty());
  EXPECT_FALSE(index.last_query);
  EXPECT_FALSE(index.last_walk);
  EXPECT_EQ(index.generation, 3u);

  index.set_root(std::nullopt);
  index.ensure_walk();
  EXPECT_FALSE(index.in_flight);
  index.set_root(std::nullopt);
  EXPECT_EQ(index.generation, 4u);
}

TEST(QuickOpenIndex, RankingIsSkippedWhenNothingChanged) {
  Index index;
  index.set_root("/r");
  index.entries = entries_of({"a.rs", "b.rs"});
  index.refresh("a");
  ASSERT_EQ(index.matches.size(), 1u);
  index.entries = entries_of({"a.rs", "ab.rs"});  // same generation: not looked at
  index.refresh("a");
  EXPECT_EQ(index.matches.size(), 1u);
  index.refresh("a ");
  EXPECT_EQ(index.matches.size(), 2u);
}

TEST(QuickOpenIndex, LateWalkForAnOldRootIsNeverAccepted) {
  const auto root = ignore_tree();
  HeldWalks held;
  Index index;
  index.start_thread = held.starter();
  index.set_root(root);
  index.ensure_walk();
  index.set_root(root / "src");
  index.ensure_walk();
  ASSERT_EQ(held.jobs.size(), 2u);
  held.jobs[0]();  // the old root's walk ends now
  index.collect();
  EXPECT_TRUE(index.entries.empty());
  EXPECT_TRUE(index.in_flight);
  held.jobs[1]();
  index.collect();
  EXPECT_EQ(rel_set(index.entries), (std::set<std::string>{"lib.rs", "main.rs"}));
}

TEST(QuickOpenIndex, StalledWalksAreAbandonedThenGivenUpAndLateResultsStillCount) {
  const auto root = ignore_tree();
  HeldWalks held;
  TestClock clock;
  Index index;
  index.start_thread = held.starter();
  index.now = clock.fn();
  index.set_root(root);
  index.ensure_walk();
  const auto first = *index.in_flight;

  clock.advance(std::chrono::milliseconds(19999));
  index.ensure_walk();
  EXPECT_EQ(index.in_flight, first);
  EXPECT_EQ(index.stall_count, 0u);

  clock.advance(std::chrono::milliseconds(1));  // 20 s: abandoned, replaced at once
  index.ensure_walk();
  EXPECT_EQ(index.stall_count, 1u);
  EXPECT_EQ(index.stale_tokens, (std::vector<std::uint64_t>{first}));
  ASSERT_TRUE(index.in_flight);
  const auto second = *index.in_flight;
  EXPECT_NE(second, first);
  EXPECT_EQ(held.jobs.size(), 2u);

  clock.advance(std::chrono::seconds(20));  // the second one too: given up
  index.ensure_walk();
  EXPECT_EQ(index.stall_count, 2u);
  EXPECT_TRUE(index.given_up());
  EXPECT_FALSE(index.in_flight);
  EXPECT_EQ(index.stale_tokens, (std::vector<std::uint64_t>{first, second}));
  clock.advance(std::chrono::minutes(10));
  index.ensure_walk();
  EXPECT_EQ(held.jobs.size(), 2u) << "no walk after giving up";

  held.jobs[0]();  // the first walk finally ends
  index.collect();
  EXPECT_EQ(index.entries.size(), 6u);
  EXPECT_EQ(index.stall_count, 0u);
  EXPECT_TRUE(index.stale_tokens.empty());
  EXPECT_EQ(index.last_walk, clock.t);
  held.jobs[1]();  // the other is no longer wanted
  const auto generation = index.generation;
  index.collect();
  EXPECT_EQ(index.generation, generation);
}

TEST(QuickOpenIndex, PreviewStalledAndRetry) {
  HeldWalks held;
  TestClock clock;
  Index index;
  index.start_thread = held.starter();
  index.now = clock.fn();
  index.set_root(ignore_tree());
  index.ensure_walk();
  held.jobs[0]();
  index.collect();
  index.refresh("");
  const auto generation = index.generation;
  const auto last_walk = index.last_walk;

  index.preview_stalled();
  EXPECT_TRUE(index.given_up());
  EXPECT_TRUE(index.entries.empty());
  EXPECT_TRUE(index.matches.empty());
  EXPECT_FALSE(index.last_query);
  EXPECT_FALSE(index.in_flight);
  EXPECT_EQ(index.generation, generation);
  EXPECT_EQ(index.last_walk, last_walk);
  EXPECT_TRUE(index.root);
  index.ensure_walk();
  EXPECT_EQ(held.jobs.size(), 1u);

  index.retry();
  index.ensure_walk();
  EXPECT_EQ(held.jobs.size(), 2u);
  EXPECT_TRUE(index.in_flight);
}

TEST(QuickOpenIndex, RewalksAfterThirtySecondsOrThreeAfterAnError) {
  struct Case {
    bool missing_root;
    std::chrono::milliseconds limit;
  } cases[] = {{false, std::chrono::seconds(30)}, {true, std::chrono::seconds(3)}};
  for (const auto& c : cases) {
    HeldWalks held;
    TestClock clock;
    Index index;
    index.start_thread = held.starter();
    index.now = clock.fn();
    index.set_root(c.missing_root ? test_support::sandbox() / "missing" : ignore_tree());
    index.ensure_walk();
    held.jobs[0]();
    index.collect();
    EXPECT_EQ(index.error.has_value(), c.missing_root);
    clock.advance(c.limit - std::chrono::milliseconds(1));
    index.ensure_walk();
    EXPECT_EQ(held.jobs.size(), 1u);
    clock.advance(std::chrono::milliseconds(1));
    index.ensure_walk();
    EXPECT_EQ(held.jobs.size(), 2u);
  }
}

TEST(QuickOpenIndex, AWalkThreadThatCannotStartIsAnErrorRetriedLater) {
  TestClock clock;
  int attempts = 0;
  Index index;
  index.now = clock.fn();
  index.start_thread = [&](std::function<void()>) -> tl::expected<void, std::string> {
    ++attempts;
    return tl::unexpected(std::string("start folder walk: Resource temporarily unavailable"));
  };
  index.set_root(ignore_tree());
  index.ensure_walk();
  EXPECT_FALSE(index.in_flight);
  EXPECT_FALSE(index.walk_started);
  EXPECT_EQ(index.error, "start folder walk: Resource temporarily unavailable");
  EXPECT_EQ(index.stall_count, 0u);
  clock.advance(std::chrono::milliseconds(2999));
  index.ensure_walk();
  EXPECT_EQ(attempts, 1);
  clock.advance(std::chrono::milliseconds(1));
  index.ensure_walk();
  EXPECT_EQ(attempts, 2);
}
