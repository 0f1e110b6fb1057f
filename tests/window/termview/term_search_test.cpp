// Scrollback search: the model's scans, hits, stepping, visible runs and
// marks, the find bar's chords, its driver and the Ctrl+F switch.
#include <gtest/gtest.h>

#include "support/term_screen.hpp"
#include "termview/term_search.hpp"
#include "termview/termview.hpp"

using term_search::Hit;
using term_search::SearchModel;
using namespace std::chrono_literals;

namespace {

using Screen = test_support::TermScreen;

const term_search::Instant T0{};

// Polls until the scan is done.
void finish(SearchModel& m, const term::Term& t, std::uint64_t stamp = 0, term_search::Instant now = T0) {
  for (int i = 0; i < 10000 && m.poll(t, stamp, now, term_search::SearchBudget{}); ++i) {
  }
}

SearchModel searching(std::string q) {
  SearchModel m;
  m.open = true;
  m.query = std::move(q);
  return m;
}

window_frame::InputEvent key(std::string name, window_frame::Modifiers mods = {}, bool pressed = true) {
  window_frame::InputEvent e;
  e.kind = window_frame::InputEvent::Kind::Key;
  e.key = std::move(name);
  e.modifiers = mods;
  e.pressed = pressed;
  return e;
}

}  // namespace

TEST(SearchModel, FoldsCaseAndFindsWithoutOverlap) {
  Screen s(10, 3);
  s.feed("aaaa\r\nNeedle x\r\nnEEdle");
  auto m = searching("NEEDLE");
  finish(m, s.t);
  ASSERT_EQ(m.hits.size(), 2u);
  EXPECT_EQ(m.hits[0], (Hit{1, 0, 1, 5}));
  EXPECT_EQ(m.current, m.hits.back());  // the bottom-most is selected
  auto a = searching("aa");
  finish(a, s.t);
  EXPECT_EQ(a.hits, (std::deque<Hit>{{0, 0, 0, 1}, {0, 2, 0, 3}}));
  // A query ending in spaces matches the blank tail of a row.
  auto tail = searching("x  ");
  finish(tail, s.t);
  EXPECT_EQ(tail.hits.size(), 1u);
}

TEST(SearchModel, AWordAcrossASoftWrapGivesTwoRuns) {
  Screen s(8, 3);
  s.feed("abcdeneedle");  // "neeÂ" on row 0 wraps: "abcdenee" / "dle"
  auto m = searching("needle");
  finish(m, s.t);
  ASSERT_EQ(m.hits.size(), 1u);
  EXPECT_EQ(m.hits[0], (Hit{0, 5, 1, 2}));
  const auto runs = m.viewport_runs(0, 0, 3, 8);
  EXPECT_EQ(runs, (std::vector<term_search::HitRun>{{0, 5, 3, true}, {1, 0, 3, true}}));
  EXPECT_TRUE(m.viewport_runs(0, 0, 0, 8).empty());
  EXPECT_TRUE(m.viewport_runs(0, 0, 3, 0).empty());
}

TEST(SearchModel, KeepsTheFiveThousandHitsNearestTheBottom) {
  Screen s(80, 5);
  std::string out;
  for (int i = 0; i < 1200; ++i) out += "x x x x x\r\n";  // 6000 hits
  s.feed(out);
  auto m = searching("x");
  finish(m, s.t);
  EXPECT_EQ(m.hits.size(), 5000u);
  EXPECT_TRUE(m.truncated);
  EXPECT_EQ(*termview::search_status_label(m), "5000/5000+");
  // The bottom-most "x" row is the screen's fourth (the cursor's row is blank).
  EXPECT_EQ(m.hits.back().start_row, s.t.grid().history_size() + 3);
}

TEST(SearchModel, StepsWrapAroundAndRevealTheHit) {
  Screen s(10, 4);
  s.feed("ab\r\nab\r\nab");
  auto m = searching("ab");
  finish(m, s.t);
  ASSERT_EQ(m.hits.size(), 3u);
  m.reveal.reset();
  m.current = m.hits.front();
  m.step(true);  // Enter on the topmost goes to the bottom-most
  EXPECT_EQ(m.current, m.hits.back());
  EXPECT_EQ(m.reveal, m.hits.back());
  m.step(false);  // Shift+Enter on the bottom-most goes to the topmost
  EXPECT_EQ(m.current, m.hits.front());
  EXPECT_EQ(m.current_ordinal(), 1u);
  EXPECT_EQ(*termview::search_status_label(m), "1/3");
}

TEST(SearchModel, RepeatScansWaitFourHundredMillisecondsAndKeepTheCurrentHit) {
  Screen s(20, 3);
  s.feed("needle one\r\n");
  auto m = searching("needle");
  finish(m, s.t, 1, T0);
  const auto current = m.current;
  ASSERT_TRUE(current);
  // New output 100 ms later: no rescan yet, the old hits stay.
  s.feed("needle two\r\n");
  EXPECT_FALSE(m.poll(s.t, 2, T0 + 100ms, {}));
  EXPECT_FALSE(m.sweep);
  EXPECT_EQ(m.hits.size(), 1u);
  finish(m, s.t, 2, T0 + 399ms);
  EXPECT_EQ(m.hits.size(), 1u);
  finish(m, s.t, 2, T0 + 400ms);
  EXPECT_EQ(m.hits.size(), 2u);
  EXPECT_EQ(m.current, current);  // the equal hit is still there
  EXPECT_FALSE(m.reveal && *m.reveal != *current);
}

TEST(SearchModel, HitsFirstFoundByARescanSelectNothing) {
  Screen s(20, 3);
  auto m = searching("late");
  finish(m, s.t, 1, T0);
  EXPECT_TRUE(m.hits.empty());
  EXPECT_EQ(*termview::search_status_label(m), "none");
  s.feed("late text");
  finish(m, s.t, 2, T0 + 1s);
  EXPECT_EQ(m.hits.size(), 1u);
  EXPECT_FALSE(m.current);
  EXPECT_EQ(*termview::search_status_label(m), "0/1");
}

TEST(SearchModel, ClosingKeepsTheQueryAndReopeningScansAfresh) {
  Screen s(20, 3);
  s.feed("word");
  auto m = searching("word");
  finish(m, s.t);
  m.close();
  EXPECT_FALSE(m.open);
  EXPECT_EQ(m.query, "word");
  EXPECT_TRUE(m.hits.empty());
  m.open = true;
  EXPECT_FALSE(m.poll(s.t, 0, T0, {}));
  EXPECT_EQ(m.hits.size(), 1u);
  m.query.clear();
  m.poll(s.t, 0, T0, {});
  EXPECT_TRUE(m.hits.empty());
  EXPECT_FALSE(termview::search_status_label(m));
}

TEST(SearchModel, RulerTicksBucketPerPoint) {
  const std::vector<std::pair<Hit, bool>> hits{
      {{10, 0, 10, 1}, false}, {{11, 0, 11, 1}, true}, {{90, 0, 90, 1}, false}};
  const auto ticks = term_search::search_ruler_ticks(hits, 100, {0, 0, 8, 10});
  EXPECT_EQ(ticks, (std::vector<term_search::RulerTick>{{1.5f, true}, {9.5f, false}}));
  EXPECT_TRUE(term_search::search_ruler_ticks(hits, 0, {0, 0, 8, 10}).empty());
  EXPECT_TRUE(term_search::search_ruler_ticks(hits, 100, {0, 0, 8, 0}).empty());
  EXPECT_TRUE(term_search::search_ruler_ticks(hits, 100, {0, NAN, 8, 10}).empty());
}

TEST(FindBarKeys, ChordsAndTheCtrlFSwitch) {
  const window_frame::Modifiers ctrl{true, false, false, false}, ctrl_shift{true, true, false, false},
      shift{false, true, false, false};
  std::vector<window_frame::InputEvent> events{key("F", ctrl), key("F", ctrl, false), key("A")};
  auto actions = termview::take_search_keys(events, false, false);
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(events.size(), 3u);  // the plain chord with the switch off reaches the program
  actions = termview::take_search_keys(events, false, true);
  EXPECT_EQ(actions, (std::vector<termview::SearchAction>{termview::SearchAction::Open}));
  EXPECT_EQ(events.size(), 1u);  // press and release both taken
  events = {key("F", ctrl_shift), key("Enter"), key("Enter", shift), key("Escape", shift)};
  actions = termview::take_search_keys(events, false, false);
  EXPECT_EQ(actions, (std::vector<termview::SearchAction>{termview::SearchAction::Open}));
  EXPECT_EQ(events.size(), 3u);  // unarmed: Enter and Escape stay
  actions = termview::take_search_keys(events, true, false);
  EXPECT_EQ(actions, (std::vector<termview::SearchAction>{termview::SearchAction::Older, termview::SearchAction::Newer,
                                                           termview::SearchAction::Close}));
  EXPECT_TRUE(events.empty());

  EXPECT_TRUE(term_search::ctrl_f_value(nullptr));
  for (const char* off : {"0", "off", "false"}) EXPECT_FALSE(term_search::ctrl_f_value(off)) << off;
  for (const char* on : {"OFF", " off", "", "1", "\xff"}) EXPECT_TRUE(term_search::ctrl_f_value(on)) << on;
}

TEST(FindBarDriver, OpensClosesAndReveals) {
  Screen s(20, 4);
  std::string out;
  for (int i = 0; i < 30; ++i) out += i == 2 ? "needle\r\n" : "line\r\n";
  s.feed(out);
  SearchModel m;
  m.query = "needle";
  auto d = termview::drive_search(m, {termview::SearchAction::Open}, true, false, s.t, 0, T0);
  EXPECT_TRUE(d.open);
  EXPECT_TRUE(m.focus_request);
  ASSERT_TRUE(d.reveal);
  // Revealing shows the hit's row a third of the way down.
  const auto& g = s.t.grid();
  const auto target = termview::reveal_offset(*d.reveal, g.history_size(), g.screen_lines(), g.display_offset());
  ASSERT_TRUE(target);
  EXPECT_EQ(long(d.reveal->start_row) - long(g.history_size()) + long(*target), 1);
  // A click on the body closes the bar; an unfocused frame too.
  d = termview::drive_search(m, {}, true, true, s.t, 0, T0);
  EXPECT_FALSE(d.open);
  EXPECT_FALSE(d.closed_by_key);
  termview::drive_search(m, {termview::SearchAction::Open}, true, false, s.t, 0, T0);
  d = termview::drive_search(m, {termview::SearchAction::Close}, true, false, s.t, 0, T0);
  EXPECT_TRUE(d.closed_by_key);
  termview::drive_search(m, {termview::SearchAction::Open}, true, false, s.t, 0, T0);
  EXPECT_FALSE(termview::drive_search(m, {}, false, false, s.t, 0, T0).open);
}
