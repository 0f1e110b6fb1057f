// The UI stall watchdog on a hand-moved clock: thresholds, blame, the ring,
// the frame's own seams and the text forms.
#include "frame/stall.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using stall::Clock;
using stall::Section;

Clock::time_point g_now{};
Clock::time_point fake_now() { return g_now; }
void advance(Clock::duration d) { g_now += d; }

class Stall : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = Clock::time_point(10000s);
    stall::set_clock(fake_now);
    stall::reset_for_tests();
  }
  void TearDown() override {
    stall::set_clock(nullptr);
    stall::reset_for_tests();
  }
};

// Runs one section of the given length (with an optional timed call inside).
void section(Section s, Clock::duration took, const char* call = nullptr, Clock::duration call_took = {}) {
  stall::mark(s);
  if (call) {
    stall::call(call, [&] { advance(call_took); });
    advance(took - call_took);
  } else {
    advance(took);
  }
  stall::mark(Section::FrameServices);
}

}  // namespace

TEST_F(Stall, ThresholdIsTwoHundredFiftyMilliseconds) {
  { auto g = stall::FrameGuard::open(nullptr, false); section(Section::Sidebar, 249ms); }
  EXPECT_EQ(stall::history().total, 0u);
  { auto g = stall::FrameGuard::open(nullptr, false); section(Section::Sidebar, 250ms); }
  const auto h = stall::history();
  ASSERT_EQ(h.total, 1u);
  EXPECT_EQ(h.recent[0].millis, 250u);
  EXPECT_EQ(h.recent[0].section, Section::Sidebar);
  EXPECT_EQ(stall::frames(), 2u);
}

TEST_F(Stall, ACallIsBlamedWhenItTookAtLeastHalfTheSection) {
  auto g = stall::FrameGuard::open(nullptr, false);
  section(Section::TermLinks, 500ms, "filesystem probe", 300ms);
  section(Section::TermLinks, 500ms, "filesystem probe", 200ms);
  const auto h = stall::history();
  ASSERT_EQ(h.recent.size(), 2u);
  EXPECT_EQ(stall::spoken_place(h.recent[0]), "term links · filesystem probe");
  EXPECT_EQ(stall::spoken_place(h.recent[1]), "term links");
}

TEST_F(Stall, TheRingKeepsThirtyTwoWhileTotalAndLongestCoverTheRun) {
  auto g = stall::FrameGuard::open(nullptr, false);
  section(Section::AgentCards, 900ms);  // the longest, soon pushed out
  for (int i = 0; i < 32; ++i) section(Section::Modals, 300ms);
  const auto h = stall::history();
  EXPECT_EQ(h.total, 33u);
  ASSERT_EQ(h.recent.size(), 32u);
  for (const auto& s : h.recent) EXPECT_EQ(s.section, Section::Modals);
  ASSERT_TRUE(h.longest);
  EXPECT_EQ(h.longest->millis, 900u);
  EXPECT_EQ(h.longest->section, Section::AgentCards);
}

TEST_F(Stall, TheGapBeforeAFrameCountsOnlyWhenARepaintWasDue) {
  { auto g = stall::FrameGuard::open(nullptr, false); }
  advance(2s);  // idle: nothing was due
  { auto g = stall::FrameGuard::open(nullptr, false); }
  EXPECT_EQ(stall::history().total, 0u);
  advance(400ms);  // the next frame was due and came late
  { auto g = stall::FrameGuard::open(nullptr, true); }
  const auto h = stall::history();
  ASSERT_EQ(h.total, 1u);
  EXPECT_EQ(h.recent[0].section, Section::OutsideTheFrame);
  EXPECT_EQ(h.recent[0].millis, 400u);
}

TEST_F(Stall, TheLastSectionOfAFrameIsRecordedWhenTheGuardGoes) {
  {
    auto g = stall::FrameGuard::open(nullptr, false);
    stall::mark(Section::Drawers);
    advance(260ms);
  }
  const auto h = stall::history();
  ASSERT_EQ(h.total, 1u);
  EXPECT_EQ(h.recent[0].section, Section::Drawers);
}

TEST_F(Stall, ProbeMarksOnlyWhileTheSwitchIsOn) {
  std::vector<Section> seen;
  static std::vector<Section>* sink = nullptr;
  sink = &seen;
  stall::set_section_observer([](Section s) { sink->push_back(s); });
  stall::set_probe_sections(false);
  stall::mark_probe(Section::TerminalReflow);
  stall::set_probe_sections(true);
  stall::mark_probe(Section::PtyResize);
  stall::set_section_observer(nullptr);
  EXPECT_EQ(seen, std::vector<Section>{Section::PtyResize});
}

TEST(StallText, DurationsAndAges) {
  EXPECT_EQ(stall::duration_text(1234), "1.2 s");
  EXPECT_EQ(stall::duration_text(999), "999 ms");
  const struct {
    std::uint64_t seconds;
    const char* text;
  } ages[] = {{59, "just now"}, {60, "1 min ago"}, {3599, "59 min ago"}, {7200, "2 h ago"}};
  for (const auto& a : ages) EXPECT_EQ(stall::spoken_age(a.seconds), a.text) << a.seconds;
  EXPECT_EQ(stall::section_name(Section::OutsideTheFrame), "outside the frame");
  EXPECT_EQ(stall::section_name(Section::FrameStart), "frame start");
}

TEST_F(Stall, TheReportListsEveryKeptStallNewestFirst) {
  auto g = stall::FrameGuard::open(nullptr, false);
  for (int i = 0; i < 20; ++i) section(Section::Modals, std::chrono::milliseconds(300 + i));
  const auto h = stall::history();
  const std::string r = stall::report(h, stall::frames(), g_now);
  EXPECT_EQ(r.rfind("Wendrix UI stalls: 20 in 1 frames\nlongest: 319 ms in modals\n  319 ms — modals (just now)\n", 0),
            0u)
      << r;
  std::size_t lines = 0;
  for (char c : r) lines += c == '\n';
  EXPECT_EQ(lines, 22u);
  const auto shown = stall::listed(h, g_now);
  ASSERT_EQ(shown.size(), 8u);
  EXPECT_EQ(shown[0], "319 ms — modals  ·  just now");
  EXPECT_EQ(shown[7], "312 ms — modals  ·  just now");
}
