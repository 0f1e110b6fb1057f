// Phone companion: the frame, watcher and history tables the window fills,
// the roster with its needs-you events, and the theme snapshot's refresh.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/companion.hpp"
#include "core/companion/events.hpp"
#include "core/companion/frames.hpp"
#include "core/companion/theme_bridge.hpp"

namespace {

namespace fr = core::companion::frames;
namespace ev = core::companion::events;
using namespace std::chrono_literals;
using core::companion::CardState;
using core::companion::CompanionCard;

// The tables are process-wide: every test names its own panes, at its own
// instants far from the other tests'.
fr::Instant at(std::chrono::milliseconds ms) { return fr::Instant{} + 1000h + ms; }

fr::CompanionGrid grid(std::vector<std::string> rows, std::uint16_t cols = 10) {
  fr::CompanionGrid g;
  for (auto& r : rows) g.lines.push_back({fr::Run{std::move(r), std::nullopt, false, {1, 2, 3}, {4, 5, 6}}});
  g.cols = cols;
  g.rows = static_cast<std::uint16_t>(g.lines.size());
  return g;
}

std::vector<std::uint64_t> stamps(const fr::PaneFrame& f) {
  std::vector<std::uint64_t> out;
  for (const auto& l : f.lines) out.push_back(l.stamp);
  return out;
}

TEST(CompanionFrames, ASeriesNumbersOnAndUnchangedRowsKeepTheirStamps) {
  const std::string pane = "frames-series";
  EXPECT_TRUE(fr::should_publish(pane, at(0ms)));
  fr::publish(pane, grid({"a", "b", "c"}), at(0ms));
  auto first = fr::latest(pane);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 1u);
  EXPECT_EQ(stamps(*first), (std::vector<std::uint64_t>{1, 1, 1}));
  // Throttled to one frame per 50 ms.
  EXPECT_FALSE(fr::should_publish(pane, at(49ms)));
  EXPECT_TRUE(fr::should_publish(pane, at(50ms)));

  fr::publish(pane, grid({"a", "B", "c"}), at(50ms));
  auto second = fr::latest(pane);
  EXPECT_EQ(second->epoch, first->epoch);
  EXPECT_EQ(second->seq, 2u);
  EXPECT_EQ(stamps(*second), (std::vector<std::uint64_t>{1, 2, 1}));
  // A resize restamps every row.
  fr::publish(pane, grid({"a", "B", "c"}, 11), at(100ms));
  EXPECT_EQ(stamps(*fr::latest(pane)), (std::vector<std::uint64_t>{3, 3, 3}));
}

TEST(CompanionFrames, WatchersAgeOutAndAtMostFourAreKept) {
  fr::note_watcher("watch-1", at(10s));
  EXPECT_EQ(fr::watched(at(10s) + 9999ms), std::vector<std::string>{"watch-1"});
  EXPECT_TRUE(fr::watched(at(20s)).empty());
  for (int i = 1; i <= 5; ++i) fr::note_watcher("watch-" + std::to_string(i), at(30s + i * 1ms));
  EXPECT_EQ(fr::watched(at(31s)), (std::vector<std::string>{"watch-2", "watch-3", "watch-4", "watch-5"}));
}

TEST(CompanionFrames, HistoryIsAnsweredOnceWithTheNewest400Lines) {
  const std::string pane = "history-pane";
  EXPECT_FALSE(fr::history_wanted(pane, at(60s)));
  fr::request_history(pane, at(60s));
  EXPECT_TRUE(fr::history_wanted(pane, at(60s) + 9999ms));
  EXPECT_FALSE(fr::history_wanted(pane, at(70s)));  // lapsed
  std::vector<std::string> lines;
  for (int i = 0; i < 450; ++i) lines.push_back(std::to_string(i));
  fr::publish_history(pane, lines);
  EXPECT_FALSE(fr::history_wanted(pane, at(60s)));
  auto kept = fr::stored_history(pane);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 400u);
  EXPECT_EQ(kept->front(), "50");
  EXPECT_EQ(kept->back(), "449");
}

TEST(CompanionFrames, SweepDropsWhatNobodyWatches) {
  fr::note_watcher("sweep-kept", at(90s));
  for (const char* pane : {"sweep-kept", "sweep-gone"}) {
    fr::publish(pane, grid({"x"}), at(90s));
    fr::publish_history(pane, {"x"});
  }
  fr::sweep(at(95s));
  EXPECT_TRUE(fr::latest("sweep-kept"));
  EXPECT_TRUE(fr::stored_history("sweep-kept"));
  EXPECT_FALSE(fr::latest("sweep-gone"));
  EXPECT_FALSE(fr::stored_history("sweep-gone"));
  // The next series of a swept pane takes a new epoch.
  const auto old_epoch = fr::latest("sweep-kept")->epoch;
  fr::sweep(at(100s));
  EXPECT_FALSE(fr::latest("sweep-kept"));
  fr::publish("sweep-kept", grid({"x"}), at(101s));
  EXPECT_NE(fr::latest("sweep-kept")->epoch, old_epoch);
  EXPECT_EQ(fr::latest("sweep-kept")->seq, 1u);
}

TEST(CompanionFrames, RunsEncodeTheirFlags) {
  fr::Run plain{"hi", std::nullopt, false, {1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(plain.to_json().dump(), R"(["hi","1, 2, 3","4, 5, 6",0])");
  fr::Run marked{"hi", fr::Rgb{7, 8, 9}, true, {1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(marked.to_json().dump(), R"(["hi","1, 2, 3","4, 5, 6",3,"7, 8, 9"])");
}

std::uint64_t last_seq() {
  auto all = ev::missed_since(0, std::string("another run"));
  return all.empty() ? 0 : all.back().seq;
}

TEST(CompanionRoster, OnlyEnteringNeedsYouRecordsAnEvent) {
  CompanionCard a{"r-a", "Ann", "w1", "One", "codex", CardState::Working, "Build it"};
  CompanionCard b{"r-b", "Bob", "w1", "One", "codex", CardState::Idle, ""};
  const std::uint64_t start = last_seq();
  core::companion::publish_roster({a, b});
  EXPECT_EQ(core::companion::roster_snapshot(), (std::vector<CompanionCard>{a, b}));
  EXPECT_EQ(last_seq(), start);
  a.state = CardState::NeedsYou;
  core::companion::publish_roster({a, b});
  core::companion::publish_roster({a, b});  // unchanged: nothing more
  auto got = ev::missed_since(start);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event.agent_id, "r-a");
  EXPECT_EQ(got[0].event.kind, ev::EventKind::NeedsYou);
  EXPECT_EQ(got[0].event.detail, "Build it");
}

TEST(CompanionTheme, RebuiltOnlyWhenTheRevisionMoves) {
  namespace tb = core::companion::theme_bridge;
  int builds = 0;
  auto build = [&](std::uint64_t rev) {
    return [&builds, rev] {
      ++builds;
      tb::CompanionTheme t;
      t.revision = rev;
      return t;
    };
  };
  tb::publish_if_changed(7, build(7));
  tb::publish_if_changed(7, build(7));
  EXPECT_EQ(builds, 1);
  tb::publish_if_changed(8, build(8));
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(tb::snapshot()->revision, 8u);
}

}  // namespace
