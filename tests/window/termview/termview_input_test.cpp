// Terminal input: the key table, pastes, the frame's input collection, and
// a real program on a pseudo-terminal receiving what they produce.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "panes/agent_pty_term.hpp"
#include "termview/code_view.hpp"
#include "core/panes/pane_helpers.hpp"
#include "support/env.hpp"
#include "support/gui_context.hpp"
#include "term/term.hpp"
#include "termview/termview.hpp"
#include "toolkit.hpp"

namespace fs = std::filesystem;
using window_frame::InputEvent;
using window_frame::Modifiers;

namespace {

constexpr Modifiers NONE{};
constexpr Modifiers CTRL{true, false, false, false};
constexpr Modifiers SHIFT{false, true, false, false};
constexpr Modifiers ALT{false, false, true, false};
constexpr Modifiers SUPER{false, false, false, true};
constexpr Modifiers CTRL_SHIFT{true, true, false, false};
constexpr Modifiers CTRL_ALT{true, false, true, false};

std::string key(std::string_view name, Modifiers mods = NONE, termview::TermModes modes = 0) {
  std::string out = "x";
  termview::push_key(out, name, mods, modes);
  return out.substr(1);
}

InputEvent press(std::string name, Modifiers mods = NONE, bool pressed = true) {
  InputEvent e;
  e.kind = InputEvent::Kind::Key;
  e.key = std::move(name);
  e.pressed = pressed;
  e.modifiers = mods;
  return e;
}
InputEvent of(InputEvent::Kind kind, std::string text = {}) {
  InputEvent e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

constexpr auto APP_CURSOR = term::mode::APP_CURSOR;
constexpr auto BRACKETED = term::mode::BRACKETED_PASTE;

TEST(TerminalKeys, TableOfKeysModifiersAndModes) {
  struct Case {
    std::string_view key;
    Modifiers mods;
    termview::TermModes modes;
    std::string bytes;
  } cases[] = {
      {"Tab", SHIFT, 0, "\x1b[Z"},
      {"Tab", CTRL_SHIFT, 0, "\x1b[Z"},
      {"Tab", CTRL, 0, "\t"},
      {"Backspace", ALT, 0, "\x7f"},
      {"Enter", CTRL_ALT, 0, "\r"},
      {"Escape", SHIFT, 0, "\x1b"},
      {"A", CTRL_ALT, 0, std::string("\x1b\x01", 2)},
      {"Z", CTRL, 0, "\x1a"},
      {"1", CTRL, 0, ""},
      {"A", NONE, 0, ""},  // typed characters come as text
      {"Space", CTRL, 0, std::string(1, '\0')},
      {"2", CTRL, 0, std::string(1, '\0')},
      {"[", CTRL, 0, "\x1b"},
      {"{", CTRL, 0, "\x1b"},
      {"\\", CTRL, 0, "\x1c"},
      {"]", CTRL, 0, "\x1d"},
      {"6", CTRL, 0, "\x1e"},
      {"/", CTRL, 0, "\x1f"},
      {"-", CTRL, 0, "\x1f"},
      {"?", CTRL, 0, "\x7f"},
      {"Up", NONE, 0, "\x1b[A"},
      {"Up", NONE, APP_CURSOR, "\x1bOA"},
      {"Up", SHIFT, 0, "\x1b[1;2A"},
      {"Up", SHIFT, APP_CURSOR, "\x1b[1;2A"},
      {"Up", SUPER, APP_CURSOR, "\x1bOA"},  // Command never counts
      {"Left", CTRL, 0, "\x1b[1;5D"},
      {"Home", NONE, APP_CURSOR, "\x1bOH"},
      {"End", NONE, 0, "\x1b[F"},
      {"F1", NONE, 0, "\x1bOP"},
      {"F1", NONE, APP_CURSOR, "\x1bOP"},
      {"F1", CTRL, 0, "\x1b[1;5P"},
      {"F4", SHIFT, 0, "\x1b[1;2S"},
      {"F5", ALT, 0, "\x1b[15;3~"},
      {"F12", NONE, 0, "\x1b[24~"},
      {"F11", CTRL_SHIFT, 0, "\x1b[23;6~"},
      {"Delete", NONE, 0, "\x1b[3~"},
      {"PageUp", ALT, 0, "\x1b[5;3~"},
      {"F13", NONE, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.key, c.mods, c.modes), c.bytes) << c.key;
}

TEST(TerminalPaste, LineBreaksBecomeOneCrAndBracketsDropEsc) {
  EXPECT_EQ(termview::encode_paste("a\r\nb", 0), "a\rb");
  EXPECT_EQ(termview::encode_paste("a\nb\rc\r\n\r\nd", 0), "a\rb\rc\r\rd");
  EXPECT_EQ(termview::encode_paste("a\x1b[201~b", 0), "a\x1b[201~b");
  EXPECT_EQ(termview::encode_paste("a\x1b[201~b\r\n", BRACKETED), "\x1b[200~a[201~b\r\x1b[201~");
  EXPECT_EQ(termview::encode_paste("", BRACKETED), "\x1b[200~\x1b[201~");
}

TEST(TerminalInputCollection, EventsInOrderWithCopyCutPasteAndLocalScrollKeys) {
  std::vector<InputEvent> events{
      of(InputEvent::Kind::Text, "ls"),
      of(InputEvent::Kind::Copy),
      of(InputEvent::Kind::Cut),
      of(InputEvent::Kind::Paste, "a\r\nb"),
      press("Enter"),
      press("Enter", NONE, false),  // releases send nothing
      press("PageUp", SHIFT),
      press("PageUp", SHIFT),
      press("PageDown", SHIFT),
      press("Home", SHIFT),
      press("Up", SHIFT),
      of(InputEvent::Kind::Wheel),
  };
  auto got = termview::collect_input_for_mode(events, false, BRACKETED, true);
  EXPECT_EQ(got.bytes, "ls\x03\x18\x1b[200~a\rb\x1b[201~\r\x1b[1;2A");
  EXPECT_FALSE(got.copy);
  EXPECT_EQ(got.pages, 1);
  EXPECT_EQ(got.jump, termview::ScrollJump::Top);

  // With a selection Copy asks for a copy; without local scroll keys the
  // Shift page keys go to the program.
  got = termview::collect_input_for_mode({of(InputEvent::Kind::Copy), press("PageDown", SHIFT), press("End", SHIFT)},
                                         true, 0, false);
  EXPECT_TRUE(got.copy);
  EXPECT_EQ(got.bytes, "\x1b[6;2~\x1b[1;2F");
  EXPECT_EQ(got.pages, 0);
  EXPECT_EQ(got.jump, termview::ScrollJump::None);
  // Only Shift alone scrolls locally.
  got = termview::collect_input_for_mode({press("End", CTRL_SHIFT), press("End", SHIFT)}, false, 0, true);
  EXPECT_EQ(got.bytes, "\x1b[1;6F");
  EXPECT_EQ(got.jump, termview::ScrollJump::Bottom);
}

TEST(TerminalInputCollection, LocalScrollKeysOnlyOnTheNormalScreenWithHistoryAndNoMouse) {
  EXPECT_TRUE(termview::local_scroll_keys_allowed(0, 5));
  EXPECT_FALSE(termview::local_scroll_keys_allowed(0, 0));
  EXPECT_FALSE(termview::local_scroll_keys_allowed(term::mode::ALT_SCREEN, 5));
  EXPECT_FALSE(termview::local_scroll_keys_allowed(term::mode::MOUSE_DRAG, 5));
}

// An agent pane over a program that takes its terminal raw and shows every
// byte it reads as "<xx>".
struct RawChild {
  std::unique_ptr<agent_pty::LocalAgentTerm> pane;
  explicit RawChild(const std::string& engine = "my-custom") {
    model::LaunchSpec spec = pane_helpers::sh_spec("", engine);
    spec.argv = {std::string(WENDRIX_FAKES_DIR) + "/term_shell"};
    pane = pane_helpers::open(spec);
  }
  // The screen with its rows joined (the byte log wraps).
  std::string text() {
    std::string t = pane->screen_text();
    t.erase(std::remove(t.begin(), t.end(), '\n'), t.end());
    return t;
  }
  bool wait_for(std::string_view needle) {
    return pane_helpers::pump_until(*pane, [&] { return text().find(needle) != std::string::npos; },
                                    std::chrono::seconds(20));
  }
};

TEST(TerminalInputOnAPty, ProgramReadsTheCollectedBytes) {
  RawChild child;
  ASSERT_TRUE(child.pane);
  ASSERT_TRUE(child.wait_for("WXREADY>"));
  // Ctrl+C, Copy over no selection, Shift+Tab, Ctrl+Alt+A and a bracketed
  // paste with CR LF: one send, as the painter does it.
  auto got = termview::collect_input_for_mode(
      {press("C", CTRL), of(InputEvent::Kind::Copy), press("Tab", SHIFT), press("A", CTRL_ALT),
       of(InputEvent::Kind::Paste, "a\r\nb")},
      false, BRACKETED, false);
  child.pane->send_user(got.bytes);
  const std::string want =
      "<03><03><1b><5b><5a><1b><01><1b><5b><32><30><30><7e><61><0d><62><1b><5b><32><30><31><7e>";
  EXPECT_TRUE(child.wait_for("WXREADY> " + want)) << child.text();
}

// ---- mouse ----

using termview::MouseReportKind;

TEST(MouseReports, LegacyAndSgrEncodings) {
  struct Case {
    MouseReportKind kind;
    std::uint8_t button;
    std::uint32_t col, row;
    bool sgr;
    Modifiers mods;
    std::string bytes;
  } cases[] = {
      {MouseReportKind::Press, 0, 300, 5, false, NONE, std::string("\x1b[M ") + char(254) + char(37)},
      {MouseReportKind::Press, 0, 300, 5, true, NONE, "\x1b[<0;300;5M"},
      {MouseReportKind::Release, 2, 3, 4, false, CTRL_SHIFT, "\x1b[M##$"},  // 35 whatever the modifiers
      {MouseReportKind::Release, 2, 3, 4, true, NONE, "\x1b[<2;3;4m"},
      {MouseReportKind::Drag, 0, 1, 1, true, NONE, "\x1b[<32;1;1M"},
      {MouseReportKind::Drag, 223, 1, 1, true, NONE, "\x1b[<255;1;1M"},
      {MouseReportKind::Motion, 7, 2, 2, true, NONE, "\x1b[<35;2;2M"},
      {MouseReportKind::Press, 0, 1, 1, true, Modifiers{true, true, true, false}, "\x1b[<28;1;1M"},
      {MouseReportKind::Press, 0, 1, 1, true, SUPER, "\x1b[<16;1;1M"},  // Command counts as Ctrl
      {MouseReportKind::Press, 250, 1, 1, true, SHIFT, "\x1b[<254;1;1M"},
      {MouseReportKind::Press, 250, 1, 1, true, ALT, "\x1b[<255;1;1M"},
      {MouseReportKind::Press, 0, 0, 0, true, NONE, "\x1b[<0;1;1M"},
      {MouseReportKind::Press, 64, 1, 1, false, NONE, "\x1b[M`!!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(termview::encode_mouse_report(c.kind, c.button, c.col, c.row, c.sgr, c.mods), c.bytes) << c.bytes;
}

// A 10 x 2 grid of 10 x 25 cells whose first cell is 5 points into a
// rectangle at (100, 100).
const termview::GridPlace PLACE{{{100, 100}, {210, 160}}, {5, 5}, {10, 25}, 10, 2};
constexpr window_frame::Vec2 CELL_1_1{106, 106}, CELL_4_1{136, 106}, CELL_5_2{146, 131}, OUTSIDE{300, 300};

TEST(MouseForwarding, CellsUnderThePointer) {
  using Cell = std::array<std::uint32_t, 2>;
  EXPECT_EQ(termview::cell_inside(PLACE, CELL_1_1), (Cell{1, 1}));
  EXPECT_EQ(termview::cell_inside(PLACE, window_frame::Vec2{100, 100}), (Cell{1, 1}));  // in the margin
  EXPECT_EQ(termview::cell_inside(PLACE, window_frame::Vec2{210, 160}), (Cell{10, 2}));  // edge, clamped
  EXPECT_EQ(termview::cell_inside(PLACE, OUTSIDE), std::nullopt);
  EXPECT_EQ(termview::cell_at(PLACE, OUTSIDE), (Cell{10, 2}));
  EXPECT_EQ(termview::cell_at(PLACE, window_frame::Vec2{NAN, 5}), std::nullopt);
}

struct MouseStep {
  std::optional<window_frame::Vec2> pos;
  bool down;
  std::string sent;  // empty: nothing
  bool began_here = true;
  bool suppress = false;
};

std::string run_mouse(termview::TermModes modes, const std::vector<MouseStep>& steps) {
  termview::AppMouseLatch latch;
  std::string failures;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    termview::PointerState p{s.pos, s.down, s.began_here, NONE};
    const auto got = termview::application_mouse_step(latch, p, PLACE, modes, s.suppress);
    if (got.value_or("") != s.sent) failures += "step " + std::to_string(i) + " sent " + got.value_or("nothing") + "\n";
  }
  return failures;
}

TEST(MouseForwarding, PressDragReleaseAndMotionFollowTheModes) {
  constexpr auto SGR = term::mode::SGR_MOUSE;
  // Only clicks: a press outside the grid is not forwarded; drags and
  // motion send nothing.
  EXPECT_EQ(run_mouse(term::mode::MOUSE_REPORT_CLICK | SGR,
                      {{OUTSIDE, true, ""},
                       {OUTSIDE, false, ""},
                       {CELL_1_1, true, "\x1b[<0;1;1M"},
                       {CELL_4_1, true, ""},
                       {CELL_4_1, false, "\x1b[<0;4;1m"},
                       {CELL_5_2, false, ""}}),
            "");
  // Drags: leaving the grid reports nothing until the pointer is back on
  // another cell; the release outside goes to the last reported cell.
  EXPECT_EQ(run_mouse(term::mode::MOUSE_DRAG | SGR,
                      {{CELL_1_1, true, "\x1b[<0;1;1M"},
                       {CELL_4_1, true, "\x1b[<32;4;1M"},
                       {OUTSIDE, true, ""},
                       {CELL_4_1, true, ""},
                       {CELL_5_2, true, "\x1b[<32;5;2M"},
                       {OUTSIDE, false, "\x1b[<0;5;2m"}}),
            "");
  // Any motion: one report per new cell without a button, in legacy form.
  EXPECT_EQ(run_mouse(term::mode::MOUSE_MOTION,
                      {{CELL_1_1, false, "\x1b[MC!!"},
                       {window_frame::Vec2{108, 110}, false, ""},
                       {CELL_4_1, false, "\x1b[MC$!"},
                       {OUTSIDE, false, ""},
                       {std::nullopt, false, ""}}),
            "");
  // A press that began elsewhere, or over the find bar, stays local.
  EXPECT_EQ(run_mouse(term::mode::MOUSE_REPORT_CLICK,
                      {{CELL_1_1, true, "", false}, {CELL_1_1, false, ""}, {CELL_1_1, true, "", true, true}}),
            "");
}

// ---- wheel ----

using termview::RawTerminalWheelEvent;
using termview::WheelRoute;

TEST(Wheel, RawEventsSkipZoomChordsAndEmptyMoves) {
  auto wheel = [](float dy, Modifiers mods = NONE, InputEvent::WheelPhase phase = InputEvent::WheelPhase::Move) {
    InputEvent e;
    e.kind = InputEvent::Kind::Wheel;
    e.delta = {0, dy};
    e.modifiers = mods;
    e.phase = phase;
    e.unit = InputEvent::WheelUnit::Points;
    return e;
  };
  const auto raw = termview::raw_terminal_wheel_events(
      {wheel(2), wheel(3, CTRL), wheel(3, SUPER), wheel(0), wheel(0, NONE, InputEvent::WheelPhase::End),
       press("Up"), wheel(-1, SHIFT)});
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0].delta, 2);
  EXPECT_EQ(raw[0].unit, 0);
  EXPECT_EQ(raw[1].phase, 2);
  EXPECT_EQ(raw[2].delta, -1);
}

TEST(Wheel, NotchesCarryFractionsPerRoute) {
  constexpr RawTerminalWheelEvent move12{12, 1, 0};
  termview::WheelAccumulator acc;
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::Scrollback, false, {move12}, 30, 20), 0);
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::Scrollback, false, {move12}, 30, 20), 1);
  EXPECT_NEAR(acc.residual, 0.2f, 1e-4);
  // A start phase does not count the leftover; an end phase drops it.
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::Scrollback, false, {{12, 0, 0}}, 30, 20), 0);
  EXPECT_NEAR(acc.residual, 0.6f, 1e-4);
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::Scrollback, false, {{-2, 2, 0}}, 30, 20), 0);
  EXPECT_EQ(acc.residual, 0);

  // One line: three notches on the scrollback, one mouse report.
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::Scrollback, false, {{1, 1, 1}}, 30, 20), 3);
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::MouseReport, true, {{1, 1, 1}}, 30, 20), 1);
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::MouseReport, true, {{-0.5f, 1, 2}}, 4, 20), -2);
  // A route change, or a new flag on the mouse route, starts from zero.
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::MouseReport, true, {{10, 1, 0}}, 30, 20), 0);
  EXPECT_NEAR(acc.residual, 0.5f, 1e-6);
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::MouseReport, false, {{10, 1, 0}}, 30, 20), 0);
  EXPECT_NEAR(acc.residual, 0.5f, 1e-6);
  EXPECT_EQ(termview::accumulate_raw_wheel(acc, WheelRoute::PageKeys, false, {}, 30, 20), 0);
  EXPECT_EQ(acc.residual, 0);
  EXPECT_EQ(acc.route, std::uint8_t(WheelRoute::PageKeys));

  // 800 points of trackpad travel over 40 rows of 20 points: one page.
  termview::WheelAccumulator pages;
  std::vector<RawTerminalWheelEvent> travel(8, RawTerminalWheelEvent{100, 1, 0});
  EXPECT_EQ(termview::accumulate_raw_wheel(pages, WheelRoute::PageKeys, false, travel, 40, 20), 1);
  // Huge deltas saturate.
  EXPECT_EQ(termview::accumulate_raw_wheel(pages, WheelRoute::Scrollback, false, {{3e38f, 1, 2}}, 40, 20), INT32_MAX);
}

TEST(Wheel, RouteFollowsPreferenceAndModes) {
  using pane::WheelPreference;
  using termview::WheelRouteChoice;
  namespace m = term::mode;
  struct Case {
    WheelPreference pref;
    termview::TermModes modes;
    WheelRouteChoice want;
  } cases[] = {
      {WheelPreference::Standard, 0, {WheelRoute::Scrollback, false}},
      {WheelPreference::AltScreenLineKeys, 0, {WheelRoute::Scrollback, false}},
      {WheelPreference::AltScreenLineKeys, m::ALT_SCREEN | m::MOUSE_REPORT_CLICK, {WheelRoute::LineKeys, false}},
      {WheelPreference::Standard, m::ALT_SCREEN | m::MOUSE_REPORT_CLICK | m::SGR_MOUSE, {WheelRoute::MouseReport, true}},
      {WheelPreference::Standard, m::MOUSE_MOTION, {WheelRoute::MouseReport, false}},
      {WheelPreference::Standard, m::ALT_SCREEN | m::ALTERNATE_SCROLL | m::APP_CURSOR, {WheelRoute::ArrowKeys, true}},
      {WheelPreference::Standard, m::ALT_SCREEN, {WheelRoute::PageKeys, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(termview::wheel_route(c.pref, c.modes), c.want) << c.modes;
}

TEST(Wheel, SequencesForNotches) {
  using V = std::vector<std::string>;
  const std::array<std::uint32_t, 2> cell{7, 3};
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::PageKeys, false}, 2, 1, cell, 0), (V{"\x1b[5~", "\x1b[5~"}));
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::PageKeys, false}, -1, 1, cell, 0), (V{"\x1b[6~"}));
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::LineKeys, false}, 1, 1, cell, 0), (V{"\x1b\x19"}));
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::LineKeys, false}, -1, 1, cell, 0), (V{"\x1b\x05"}));
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::ArrowKeys, true}, 1, 1, cell, 0), (V{"\x1bOA"}));
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::ArrowKeys, false}, -2, 1, cell, 0), (V{"\x1b[B", "\x1b[B"}));
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::MouseReport, true}, -1, 3, cell, 0),
            (V{"\x1b[<65;7;3M", "\x1b[<65;7;3M", "\x1b[<65;7;3M"}));
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::MouseReport, false}, 1, 0, cell, 0), (V{"\x1b[M`'#"}));
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::PageKeys, false}, 0, 1, cell, 0), V{});
  EXPECT_EQ(termview::wheel_sequences({WheelRoute::Scrollback, false}, 4, 1, cell, 0), V{});
}

// ---- forwarded scroll tracking ----

scroll_track::Fingerprint rows(std::initializer_list<int> hashes) {
  scroll_track::Fingerprint f;
  for (int h : hashes) f.push_back(h < 0 ? std::nullopt : std::optional<std::uint64_t>(std::uint64_t(h)));
  return f;
}

TEST(ForwardedScroll, ShiftMovesTheOffsetAndStillScreensSettleAtTheDeadline) {
  scroll_track::ForwardedScroll t;
  t.pending = rows({1, 2, 3, 4, 5, 6});
  t.deadline_ms = 1400;
  t.up = true;
  // The program scrolled back two lines: the rows moved down by two.
  t.observe(rows({8, 9, 1, 2, 3, 4}), 1000);
  EXPECT_EQ(t.offset, 2u);
  EXPECT_EQ(t.max_offset, 2u);
  EXPECT_FALSE(t.pending);

  // Up again, nothing moves: waiting until the deadline, then the top.
  t.pending = rows({8, 9, 1, 2, 3, 4});
  t.deadline_ms = 2400;
  t.observe(rows({8, 9, 1, 2, 3, 4}), 2399);
  EXPECT_TRUE(t.pending);
  t.observe(rows({8, 9, 1, 2, 3, 4}), 2400);
  EXPECT_FALSE(t.pending);
  EXPECT_EQ(t.settled, 2u);

  // Down by one, then down at the bottom: the offset goes back to 0.
  t.pending = rows({8, 9, 1, 2, 3, 4});
  t.up = false;
  t.observe(rows({9, 1, 2, 3, 4, 5}), 2500);
  EXPECT_EQ(t.offset, 1u);
  t.pending = rows({9, 1, 2, 3, 4, 5});
  t.deadline_ms = 3000;
  t.observe(rows({9, 1, 2, 3, 4, 5}), 3000);
  EXPECT_EQ(t.offset, 0u);
  EXPECT_EQ(t.max_offset, 2u);

  // A resized viewport never matches and ends like a still one.
  t.pending = rows({1, 2, 3, 4, 5});
  t.up = true;
  t.deadline_ms = 4000;
  t.observe(rows({1, 2, 3, 4}), 3999);
  EXPECT_TRUE(t.pending);
  t.observe(rows({1, 2, 3, 4}), 4000);
  EXPECT_EQ(t.settled, 0u);
}

TEST(ForwardedScroll, BestShiftNeedsThreeMatchesAndPrefersSmallShifts) {
  using scroll_track::best_row_shift;
  EXPECT_EQ(best_row_shift(rows({1, 2, 3, 4}), rows({7, 1, 2, 3})), 1);
  EXPECT_EQ(best_row_shift(rows({1, 2, 3, 4}), rows({7, 8, 1, 2})), 0);  // two matches are not enough
  EXPECT_EQ(best_row_shift(rows({1, 2, 3, 4, 5}), rows({3, 4, 5, 6, 7})), -2);
  // Blank rows are not compared.
  EXPECT_EQ(best_row_shift(rows({1, -1, 2, 3, 4}), rows({9, 1, -1, 2, 3})), 1);
  // Too many mismatches among the compared rows.
  EXPECT_EQ(best_row_shift(rows({1, 2, 3, 4, 5, 6, 7, 8}), rows({0, 1, 2, 3, 9, 9, 9, 9})), 0);
  // A screen of equal rows matches best without a shift.
  EXPECT_EQ(best_row_shift(rows({5, 5, 5, 5}), rows({5, 5, 5, 5})), 0);
  // Equal matches: the smaller shift wins, then the lower one.
  EXPECT_EQ(best_row_shift(rows({1, 2, 1, 2, 1, 2, 1}), rows({2, 1, 2, 1, 2, 1, 2})), -1);
  EXPECT_EQ(best_row_shift({}, {}), 0);
}

// ---- selection copy and region tags ----

TEST(SelectionCopy, CopyWithFolderQuotesWithForwardSlashes) {
  using termview::QuoteMenuChoice;
  EXPECT_EQ(termview::selection_copy_text(QuoteMenuChoice::CopyWithFolder, "ls\nout", fs::path("C:\\work\\app")),
            "In: C:/work/app\nTerminal output\n\n```\nls\nout\n```");
  EXPECT_EQ(termview::selection_copy_text(QuoteMenuChoice::CopyWithFolder, "x", std::nullopt), "x");
  EXPECT_EQ(termview::selection_copy_text(QuoteMenuChoice::Copy, "x", fs::path("/w")), "x");
  EXPECT_EQ(termview::selection_copy_text(QuoteMenuChoice::CopyWithFolder, "", fs::path("/w")), "");
  EXPECT_EQ(code_view::quote_terminal("/w", "a ```` b\n"), "In: /w\nTerminal output\n\n`````\na ```` b\n`````");
}

TEST(ScrollSelectionScope, NearestTagWins) {
  test_support::GuiContext gui;
  gui.frame(0.016f, [&] {
    EXPECT_EQ(termview::nearest_scroll_selection(gui.ctx), std::nullopt);
    {
      toolkit::TagScope outer(gui.ctx, termview::scroll_selection_scope(true));
      EXPECT_EQ(termview::nearest_scroll_selection(gui.ctx), true);
      {
        toolkit::TagScope inner(gui.ctx, termview::scroll_selection_scope(false));
        toolkit::TagScope other(gui.ctx, toolkit::RegionTag{"something-else", 3});
        EXPECT_EQ(termview::nearest_scroll_selection(gui.ctx), false);
      }
      EXPECT_EQ(termview::nearest_scroll_selection(gui.ctx), true);
    }
    EXPECT_EQ(termview::nearest_scroll_selection(gui.ctx), std::nullopt);
    return 0;
  });
}

// ---- the toolkit side, with a real program behind the pane ----

TEST(TerminalInputOnAPty, MouseAndWheelReachTheProgram) {
  RawChild child("grok");  // three reports per wheel notch
  ASSERT_TRUE(child.pane);
  ASSERT_TRUE(child.wait_for("WXREADY>"));
  test_support::GuiContext gui;
  ImGuiIO& io = ImGui::GetIO();
  const termview::PaneResponse response{toolkit::make_id("pane-body"), true, true};
  const auto modes = term::mode::MOUSE_REPORT_CLICK | term::mode::SGR_MOUSE;
  auto frame = [&](window_frame::Vec2 at, bool down) {
    io.MousePos = ImVec2(at.x, at.y);
    io.MouseDown[0] = down;
    gui.frame(0.016f, [&] {
      termview::forward_application_mouse(gui.ctx, response, PLACE.rect, PLACE.cols, PLACE.rows, modes, false,
                                          *child.pane, PLACE.origin, PLACE.cell);
      return 0;
    });
  };
  frame(CELL_4_1, true);
  frame(CELL_4_1, true);
  frame(OUTSIDE, false);  // released at the pressed cell
  termview::send_wheel_notches(*child.pane, {WheelRoute::MouseReport, true}, -1, {2, 2}, modes, std::nullopt, 0);
  // ESC [ < 0 ; 4 ; 1 M, then the same with m, then three reports of 65.
  const std::string press = "<1b><5b><3c><30><3b><34><3b><31>";
  const std::string wheel = "<1b><5b><3c><36><35><3b><32><3b><32><4d>";
  EXPECT_TRUE(child.wait_for("WXREADY> " + press + "<4d>" + press + "<6d>" + wheel + wheel + wheel))
      << child.text();
}

TEST(TerminalInputOnAPty, LineKeysArmTheForwardedScrollTracker) {
  RawChild child("opencode");
  ASSERT_TRUE(child.pane);
  ASSERT_TRUE(child.wait_for("WXREADY>"));
  ASSERT_TRUE(child.pane->forwarded_scroll());
  const auto choice = termview::wheel_route(child.pane->wheel_preference(), term::mode::ALT_SCREEN);
  ASSERT_EQ(choice.route, WheelRoute::LineKeys);
  termview::send_wheel_notches(*child.pane, choice, 2, {1, 1}, term::mode::ALT_SCREEN, rows({1, 2, 3}), 1234.6);
  EXPECT_TRUE(child.wait_for("WXREADY> <1b><19><1b><19>")) << child.text();
  const auto* t = child.pane->forwarded_scroll();
  EXPECT_EQ(t->pending, rows({1, 2, 3}));
  EXPECT_EQ(t->deadline_ms, 1634u);
  EXPECT_TRUE(t->up);
}

// ---- keyboard focus ----

// Which item has keyboard focus after a click on the pane and a Tab press,
// with or without the lock.
bool pane_keeps_focus_after_tab(bool lock) {
  test_support::GuiContext gui;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Tab] = 9;
  ImGuiID pane_id = 0;
  char buf[16] = "";
  auto frame = [&](bool click, bool tab) {
    io.MousePos = ImVec2(20, 20);
    io.MouseDown[0] = click;
    io.KeysDown[9] = tab;
    gui.frame(0.016f, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::InvisibleButton("pane", ImVec2(200, 100));
      pane_id = ImGui::GetItemID();
      if (lock) termview::lock_terminal_keyboard_focus(gui.ctx, pane_id);
      ImGui::InputText("other", buf, sizeof buf);
      ImGui::End();
      return 0;
    });
  };
  frame(false, false);
  frame(true, false);
  frame(false, false);
  EXPECT_EQ(gui.ctx->NavId, pane_id);
  frame(false, true);
  frame(false, false);
  frame(false, false);
  return gui.ctx->NavId == pane_id;
}

TEST(KeyboardFocusLock, TabStaysWithTheTerminal) {
  EXPECT_FALSE(pane_keeps_focus_after_tab(false));  // Tab alone moves on
  EXPECT_TRUE(pane_keeps_focus_after_tab(true));
}

// ---- the selection's copy menu ----

TEST(SelectionQuoteMenu, RightClickOpensTheMenuAndAClickChoosesAnItem) {
  test_support::GuiContext gui;
  ImGuiIO& io = ImGui::GetIO();
  const termview::PaneResponse response{toolkit::make_id("pane-body"), true, false};
  auto frame = [&](ImVec2 at, bool left, bool right) {
    io.MousePos = at;
    io.MouseDown[0] = left;
    io.MouseDown[1] = right;
    return gui.frame(0.016f, [&] { return termview::selection_quote_menu(gui.ctx, response); });
  };
  EXPECT_EQ(frame({50, 50}, false, false), std::nullopt);
  EXPECT_EQ(frame({50, 50}, false, true), std::nullopt);
  frame({50, 50}, false, false);
  frame({50, 50}, false, false);
  ASSERT_FALSE(gui.ctx->OpenPopupStack.empty());
  ImGuiWindow* popup = gui.ctx->OpenPopupStack.back().Window;
  ASSERT_TRUE(popup);
  EXPECT_GE(popup->Size.x, 160);
  // The second item: one line and the spacing below the first.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 second(popup->Pos.x + 40, popup->Pos.y + style.WindowPadding.y + ImGui::GetFontSize() +
                                             style.ItemSpacing.y + ImGui::GetFontSize() / 2);
  std::optional<termview::QuoteMenuChoice> chosen;
  for (bool down : {true, false}) {
    if (auto c = frame(second, down, false)) chosen = c;
  }
  EXPECT_EQ(chosen, termview::QuoteMenuChoice::CopyWithFolder);
}

}  // namespace
