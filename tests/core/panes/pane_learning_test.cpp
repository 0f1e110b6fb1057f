// What a pane learns from its program's output and the user's keys: title
// and folder taps, turn-role markers, typed lines, activity and engine rules,
// and the pane dump inbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "panes/agent_pty_term.hpp"
#include "proc/backend/proc_util.hpp"
#include "core/panes/manual_clock.hpp"
#include "core/panes/pane_helpers.hpp"
#include "panes/pane_dump.hpp"
#include "panes/pane_sim.hpp"
#include "prompt_store.hpp"
#include "support/env.hpp"
#include "term/term.hpp"
#include "panes/term_tap.hpp"

using namespace std::chrono_literals;
using agent_pty::Activity;
using agent_pty::EchoState;
using agent_pty::LocalAgentTerm;
using agent_pty::TurnRole;
namespace fs = std::filesystem;
using pane_helpers::open;
using pane_helpers::pump_until;
using pane_helpers::sh_spec;

namespace {

// Waits until the program cleared the screen, which it does once its
// terminal no longer echoes.
void ready(LocalAgentTerm& pane) {
  ASSERT_TRUE(proc_util::eventually(
      [&] {
        pane.pump();
        return pane.inject_handle().startup_ready_at().has_value();
      },
      10s));
}

// The role of the cell at a screen position, from its hyperlink.
std::optional<TurnRole> role_at(const term::Term& t, int line, std::size_t col) {
  const auto* link = t.grid().cell(line, col).hyperlink();
  if (!link) return std::nullopt;
  if (link->uri == "wendrix-role:user") return TurnRole::User;
  if (link->uri == "wendrix-role:assistant") return TurnRole::Assistant;
  return std::nullopt;
}

// A grid with the segmenter's state, fed chunk by chunk.
struct Segmenter {
  term::Term grid{term::Config{}, 80, 24};
  term::Processor parser;
  EchoState echo;
  std::optional<TurnRole> applied;
  term_tap::TitleCapture capture;
  void await(const std::string& line) { echo = EchoState{EchoState::Kind::Pending, line, 0}; }
  void feed(std::string_view bytes) { agent_pty::feed_segmented(parser, grid, echo, applied, capture, bytes); }
};

}  // namespace

TEST(TitleTap, SanitisedTitles) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  two   words  ", "two words"},
      {std::string(200, 'x'), std::string(120, 'x')},
      {"   ", std::nullopt},
      {"a\x01\x7f" "b\xc2\x85" "c", "abc"},
      {"tab\tstays\xe2\x80\x83gap", "tabstays gap"},
  };
  for (const auto& c : cases) EXPECT_EQ(term_tap::sanitize_title(c.in), c.out) << c.in;
  term::Term grid(term::Config{}, 80, 24);
  term_tap::TitleCapture cap;
  term_tap::TitleTap tap(grid, cap);
  term::Processor p;
  p.advance(tap, std::string_view("\x1b]2;  raw  title\x07" "text"));
  EXPECT_EQ(cap.kind, term_tap::TitleCapture::Kind::Set);
  EXPECT_EQ(cap.title, "raw title");
  EXPECT_EQ(grid.title(), "  raw  title");  // the grid keeps its own copy
  EXPECT_EQ(term::grid_to_text(grid, 80, 24).substr(0, 4), "text");
}

TEST(Osc7Scanner, FoldersFromRawOutput) {
  term_tap::set_local_host_for_tests(std::string("MyBox"));
  struct Case {
    std::vector<std::string> chunks;
    std::optional<std::string> want;  // after the last chunk
  } cases[] = {
      {{"\x1b]7;file://localhost/tmp/a%20b\x07"}, "/tmp/a b"},
      {{"\x1b]7;file:///srv/x\x07"}, "/srv/x"},
      {{"\x1b]7;file://otherhost/srv/x\x07"}, std::nullopt},
      {{"\x1b]7;file://mybox.LOCAL/srv/y\x1b\\"}, "/srv/y"},
      {{"\x1b]7;file://localhost/tmp/bad%2\x07"}, std::nullopt},
      {{"\x1b]7;file://localhost/tmp/bad%ff\x07"}, std::nullopt},
      {{"ab\x1b]7;file://local", "host/tmp/split\x07"}, "/tmp/split"},
      {{"\x1b]7;file:///one\x07\x1b]7;file:///two\x07"}, "/two"},
      {{"plain text"}, std::nullopt},
  };
  for (const auto& c : cases) {
    term_tap::Osc7Scanner scanner;
    std::optional<std::string> got;
    for (const auto& chunk : c.chunks) got = scanner.scan(chunk);
    EXPECT_EQ(got, c.want) << c.chunks.front();
  }
  term_tap::set_local_host_for_tests(std::nullopt);
  term_tap::Osc7Scanner scanner;
  EXPECT_EQ(scanner.scan("\x1b]7;file://mybox/srv/z\x07"), std::nullopt);
  EXPECT_EQ(term_tap::same_machine::bare(".local"), "");
  EXPECT_EQ(term_tap::same_machine::bare("box.Local"), "box");
}

TEST(RoleMarkers, TheEchoedLineIsTheUsersAndTheRestTheAgents) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
  } cases[] = {
      {"plain", {"> fix the bug\r\nworking on it\r\n"}},
      {"wrapped", {"> fix the\r\n bug\r\nworking on it\r\n"}},
      {"coloured", {"> \x1b[1mfix\x1b[0m the bug\r\nworking on it\r\n"}},
      {"split", {"> fix th", "e bug\r\nworking on it\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Segmenter s;
    s.feed("");  // no stretch, no marker
    s.await("fix the bug");
    for (const auto& chunk : c.chunks) s.feed(chunk);
    EXPECT_EQ(role_at(s.grid, 0, 0), TurnRole::Assistant);  // the prompt character
    const auto echo_role = role_at(s.grid, 0, 2);
    EXPECT_EQ(echo_role, c.name == "split" ? TurnRole::Assistant : TurnRole::User);
    const int answer_line = c.name == "wrapped" ? 2 : 1;
    EXPECT_EQ(role_at(s.grid, answer_line - 1, c.name == "wrapped" ? 1 : 8), TurnRole::User);
    EXPECT_EQ(role_at(s.grid, answer_line, 0), TurnRole::Assistant);
    EXPECT_EQ(s.echo.kind, EchoState::Kind::Idle);
  }
}

TEST(RoleMarkers, TheFirstPumpMarksTheAgentBeforeAnyOutput) {
  auto pane = open(sh_spec("sleep 5"));
  ASSERT_TRUE(pane);
  pane->pump();
  // The marker is the open hyperlink: the next printed cell carries it.
  pane->term_mut().input(U'x');
  EXPECT_EQ(role_at(pane->term(), 0, 0), TurnRole::Assistant);
}

TEST(TypedLines, OnlyTheLastSubmittedLineOfAnInputIsHarvested) {
  prompt_store::take_harvest();
  auto pane = open(sh_spec("cat > /dev/null"));
  ASSERT_TRUE(pane);
  // Backspace takes a whole multi-byte character.
  pane->send_user("one\rab\xc3\xa9\x7f" "c\r\r");
  pane->send_user("gone\x03");
  pane->send_user("\r");
  pane->send_user("\x1b[A\x1bOB" "k\r");
  EXPECT_EQ(prompt_store::take_harvest(),
            (std::vector<prompt_store::Harvested>{{"a1", "abc"}, {"a1", "k"}}));
}

TEST(TypedLines, TheEchoOfATypedLineCarriesTheUserRole) {
  auto pane = open(sh_spec("stty -echo; printf '\\033[2J\\033[H'; read a; printf '> %s\\nanswer\\n' \"$a\"; sleep 5"));
  ASSERT_TRUE(pane);
  ready(*pane);
  pane->send_user("fix it\r");
  EXPECT_EQ(pane->activity(), Activity::Working);
  ASSERT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("answer") != std::string::npos; }))
      << pane->screen_text();
  EXPECT_EQ(role_at(pane->term(), 0, 0), TurnRole::Assistant);
  EXPECT_EQ(role_at(pane->term(), 0, 2), TurnRole::User);
  EXPECT_EQ(role_at(pane->term(), 0, 7), TurnRole::User);
  EXPECT_EQ(role_at(pane->term(), 1, 0), TurnRole::Assistant);
}

namespace {

// A pane on a manual clock whose program answers every line it gets with
// "o" and the line; the test triggers output through the inject handle so
// that no keystroke is stamped.
struct Talker {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<LocalAgentTerm> pane;
  int n = 0;
  explicit Talker(const std::string& engine = "claude-code")
      : pane(open(sh_spec("stty -echo; i=0; while read l; do i=$((i+1)); echo \"out$i\"; done", engine), "a1", clock)) {}
  void set(Activity a, bool explicit_finish = false) {
    auto h = pane->inject_handle();
    if (explicit_finish) {
      h.mark_turn_started();
      h.mark_turn_finished();
    } else {
      h.set_activity(a);
    }
  }
  // One frame of output at the clock's current time.
  void output() {
    const std::string tag = "out" + std::to_string(++n);
    ASSERT_TRUE(pane->inject_handle().inject_raw(std::to_string(n) + "\r"));
    ASSERT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find(tag + "\n") != std::string::npos; }))
        << pane->screen_text();
  }
};

}  // namespace

TEST(ActivityRules, AFinishedAgentRevivesOnlyOnALastingBurst) {
  Talker t;
  ASSERT_TRUE(t.pane);
  t.set(Activity::Finished);
  t.output();
  t.clock->advance(100ms);
  t.output();
  EXPECT_EQ(t.pane->activity(), Activity::Finished);
  t.clock->advance(200ms);
  t.output();
  EXPECT_EQ(t.pane->activity(), Activity::Working);
}

TEST(ActivityRules, NoRevivalRightAfterAnExplicitFinishOrFromWaiting) {
  Talker t;
  ASSERT_TRUE(t.pane);
  t.set(Activity::Finished, true);
  for (int i = 0; i < 4; ++i) {
    t.output();
    t.clock->advance(400ms);
  }
  EXPECT_EQ(t.pane->activity(), Activity::Finished);
  t.set(Activity::Waiting);
  for (int i = 0; i < 3; ++i) {
    t.output();
    t.clock->advance(400ms);
  }
  EXPECT_EQ(t.pane->activity(), Activity::Waiting);
}

TEST(ActivityRules, OutputSoonAfterKeysOrAResizeDoesNotRevive) {
  Talker t;
  ASSERT_TRUE(t.pane);
  t.set(Activity::Finished);
  for (int i = 0; i < 4; ++i) {
    t.pane->send_user("x");
    t.clock->advance(200ms);
    t.output();
  }
  EXPECT_EQ(t.pane->activity(), Activity::Finished);
  t.clock->advance(2s);
  t.pane->resize(100, 30);
  t.clock->advance(300ms);
  for (int i = 0; i < 4; ++i) {
    t.output();
    t.clock->advance(200ms);
  }
  EXPECT_EQ(t.pane->activity(), Activity::Finished);
}

TEST(ActivityRules, KimiProgressReportsAcrossFrames) {
  struct Case {
    std::vector<std::string> parts;
    Activity want;
  } cases[] = {
      {{"\\033]9;", "4;3\\007x"}, Activity::Working},
      {{"\\033]9;4;0\\007x"}, Activity::Waiting},
      {{"\\033]9;4;3\\033\\\\x"}, Activity::Waiting},
  };
  for (const auto& c : cases) {
    std::string script = "stty -echo; printf 'R'";
    for (const auto& part : c.parts) script += "; read l; printf '" + part + "'";
    script += "; sleep 5";
    auto clock = std::make_shared<ManualClock>();
    auto pane = open(sh_spec(script, "kimi-code"), "a1", clock);
    ASSERT_TRUE(pane);
    // Typing starts once the terminal no longer echoes.
    ASSERT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find('R') != std::string::npos; }));
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      clock->advance(100ms);
      ASSERT_TRUE(pane->inject_handle().inject_raw("\r"));
      auto before = pane->last_output_at();
      ASSERT_TRUE(pump_until(*pane, [&] { return pane->last_output_at() != before; }));
    }
    // Every case ends with an "x" after its report.
    ASSERT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("Rx") != std::string::npos; }))
        << pane->screen_text();
    EXPECT_EQ(pane->activity(), c.want) << c.parts.front();
  }
}

TEST(PaneDump, AnswersRequestsFromThePanes) {
  const fs::path root = test_support::sandbox() / "root";
  test_support::ScopedEnv env("WENDRIX_ROOT", root.string());
  test_support::ScopedEnv shots("WENDRIX_SHOTDUMP", std::string("1"));
  const fs::path inbox = root / "pane_dump_inbox";
  fs::create_directories(inbox);
  ::chmod(inbox.c_str(), 0700);
  std::map<std::string, pane::AgentPane> panes;
  auto sim = pane_sim::SimulatedPane::make(Activity::Waiting, 0s, "token ghp_abcdefghijklmnopqrstuvwxyz0123456789\n");
  ASSERT_TRUE(sim);
  panes.emplace("a1", pane::AgentPane(std::make_unique<pane_sim::SimulatedPane>(std::move(*sim))));
  auto ends = agent_pty::make_inject_channel();
  panes.emplace("s1", pane::AgentPane(structured::StructuredPane(
                          "s1", agent_pty::AgentInjectHandle(agent_pty::TerminalEndpoint{ends.sender},
                                                             std::chrono::steady_clock::now()))));
  const fs::path out = test_support::sandbox() / "out";
  fs::create_directories(out);
  auto request = [&](const std::string& name, const std::string& agent, const std::string& path) {
    test_support::write_file(inbox / name, "{\"agent_id\":\"" + agent + "\",\"out_path\":\"" + path + "\"}");
  };
  request("r1.json", "a1", (out / "a1.txt").string());
  request("r2.json", "a1", "relative.txt");
  request("r3.JSON", "a1", (out / "never.txt").string());
  request("r4.json", "nobody", (out / "nobody.txt").string());
  request("r5.json", "secret", (out / "secret.txt").string());
  request("r6.json", "s1", (out / "s1.txt").string());
  ASSERT_EQ(::mkfifo((inbox / "f.json").c_str(), 0600), 0);
  const auto t0 = std::chrono::steady_clock::now();
  pane_dump::service(panes, {"secret"}, t0);
  const std::string text = test_support::read_file(out / "a1.txt");
  EXPECT_EQ(text.find("ghp_abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << text;
  EXPECT_NE(text.find("token "), std::string::npos);
  EXPECT_EQ(test_support::read_file(out / "a1.txt.status"), "ok " + std::to_string(text.size()) + " 96x24");
  EXPECT_EQ(test_support::read_file(out / "nobody.txt.status"), "error unknown-agent nobody");
  EXPECT_FALSE(fs::exists(out / "nobody.txt"));
  EXPECT_EQ(test_support::read_file(out / "secret.txt.status"), "error blurred secret");
  EXPECT_EQ(test_support::read_file(out / "s1.txt.status"), "ok 0 100x30");
  EXPECT_TRUE(fs::exists(inbox / "r2.json.bad"));
  EXPECT_TRUE(fs::exists(inbox / "f.json.bad"));
  EXPECT_TRUE(fs::exists(inbox / "r3.JSON"));
  EXPECT_FALSE(fs::exists(inbox / "r1.json"));
  // The next scan comes 500 ms after the last.
  request("r7.json", "a1", (out / "later.txt").string());
  pane_dump::service(panes, {}, t0 + 499ms);
  EXPECT_FALSE(fs::exists(out / "later.txt.status"));
  pane_dump::service(panes, {}, t0 + 500ms);
  EXPECT_TRUE(fs::exists(out / "later.txt.status"));
}

TEST(PaneDump, AnInboxOthersCanWriteIntoOrNoRootIsNotServed) {
  const fs::path root = test_support::sandbox() / "root2";
  const fs::path inbox = root / "pane_dump_inbox";
  fs::create_directories(inbox);
  const fs::path out = test_support::sandbox() / "o.txt";
  test_support::write_file(inbox / "r1.json", "{\"agent_id\":\"a1\",\"out_path\":\"" + out.string() + "\"}");
  std::map<std::string, pane::AgentPane> panes;
  auto t = std::chrono::steady_clock::now() + 1h;
  {
    test_support::ScopedEnv env("WENDRIX_ROOT", std::nullopt);
    pane_dump::service(panes, {}, t);
    EXPECT_TRUE(fs::exists(inbox / "r1.json"));
  }
  test_support::ScopedEnv env("WENDRIX_ROOT", root.string());
  ::chmod(inbox.c_str(), 0777);
  pane_dump::service(panes, {}, t += 1s);
  EXPECT_TRUE(fs::exists(inbox / "r1.json"));
  EXPECT_FALSE(fs::exists(out.string() + ".status"));
  ::chmod(inbox.c_str(), 0700);
  pane_dump::service(panes, {}, t += 1s);
  EXPECT_EQ(test_support::read_file(out.string() + ".status"), "error unknown-agent a1");
}

TEST(TypedLines, EnterOnAnEmptyLineWhileWorkingReArmsTheMatcher) {
  auto pane = open(sh_spec(
      "stty -echo; printf '\\033[2J\\033[H'; read a; printf '> %s\\n' \"$a\"; read b; printf '> %s\\nend\\n' \"$a\"; "
      "sleep 5"));
  ASSERT_TRUE(pane);
  ready(*pane);
  pane->send_user("fix it\r");
  ASSERT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("> fix it") != std::string::npos; }));
  ASSERT_EQ(pane->activity(), Activity::Working);
  pane->send_user("\r");
  ASSERT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("end") != std::string::npos; }));
  EXPECT_EQ(role_at(pane->term(), 0, 2), TurnRole::User);
  EXPECT_EQ(role_at(pane->term(), 1, 2), TurnRole::User);
  EXPECT_EQ(role_at(pane->term(), 2, 0), TurnRole::Assistant);
}

TEST(TypedLines, AnEchoAfterEightSecondsStaysTheAgents) {
  auto clock = std::make_shared<ManualClock>();
  auto pane = open(sh_spec("stty -echo; read a; read b; printf '> %s\\n' \"$a\"; sleep 5"), "a1", clock);
  ASSERT_TRUE(pane);
  pane->send_user("fix it\r");
  clock->advance(9s);
  ASSERT_TRUE(pane->inject_handle().inject_raw("\r"));
  ASSERT_TRUE(pump_until(*pane, [&] { return pane->screen_text().find("> fix it") != std::string::npos; }));
  EXPECT_EQ(role_at(pane->term(), 0, 2), TurnRole::Assistant);
}

TEST(TypedLines, InterruptKeysResetRunningTools) {
  struct Case {
    std::string keys;
    std::uint32_t tools_after;
  } cases[] = {{"\x03", 0}, {"\x1b", 0}, {"ab\x03", 0}, {"\x1b[A", 1}};
  for (const auto& c : cases) {
    auto pane = open(sh_spec("cat > /dev/null"));
    ASSERT_TRUE(pane);
    auto h = pane->inject_handle();
    h.mark_turn_started();
    h.note_tool_started();
    pane->send_user(c.keys);
    EXPECT_EQ(h.slots().tracker->get().running_tools, c.tools_after) << c.keys.size();
  }
}

TEST(TypedLines, TheComposingClock) {
  struct Case {
    std::string engine;
    std::vector<std::string> inputs;
    bool composing;
  } cases[] = {
      {"claude-code", {"ab"}, true},
      {"claude-code", {"ab", "\x15"}, false},
      {"claude-code", {"ab", "\r"}, false},
      {"claude-code", {"\x1b[A"}, false},
      {"codex", {"\x16"}, true},
      {"opencode", {"\x16"}, false},
  };
  for (const auto& c : cases) {
    auto pane = open(sh_spec("cat > /dev/null", c.engine));
    ASSERT_TRUE(pane);
    for (const auto& in : c.inputs) pane->send_user(in);
    EXPECT_EQ(pane->composing_since().has_value(), c.composing) << c.engine << " " << c.inputs.back().size();
  }
}
