#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/env.hpp"
#include "term/pane.hpp"

using namespace term;
using namespace std::chrono_literals;

namespace {

template <typename F>
bool poll_until(F ok, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PtyHandle, LargeOutputArrivesInBoundedChunksAndTheChannelCloses) {
  auto h = pty::PtyHandle::spawn(test_support::fake_exe("term_bulk").string(), test_support::sandbox(), 80, 24, {});
  ASSERT_TRUE(h) << h.error();
  size_t total = 0;
  bool closed = false;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    auto got = h->output().try_recv();
    if (auto* chunk = std::get_if<std::string>(&got)) {
      EXPECT_LE(chunk->size(), pty::PtyHandle::CHUNK);
      total += chunk->size();
    } else if (std::holds_alternative<pty_flow::Disconnected>(got)) {
      closed = true;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(total, 20000u);
  EXPECT_TRUE(closed);
}

TEST(PtyHandle, ReportsAMissingProgramAndABadFolder) {
  auto missing = pty::PtyHandle::spawn("/nonexistent/zsh", test_support::sandbox(), 80, 24, {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  auto bad_dir = pty::PtyHandle::spawn("/bin/sh", test_support::sandbox() / "no-such-folder", 80, 24, {});
  ASSERT_FALSE(bad_dir);
  EXPECT_FALSE(bad_dir.error().empty());
}

TEST(TermPane, PumpFeedsOutputAndAnswersQueries) {
  TermPane pane(40, 6);
  std::atomic<int> wakes{0};
  auto h = pty::PtyHandle::spawn(test_support::fake_exe("term_query").string(), test_support::sandbox(), 40, 6,
                                 [&] { wakes++; });
  ASSERT_TRUE(h) << h.error();
  pane.pty = std::move(*h);
  // The program asks for the cursor position after printing "hello" and
  // prints the answer the pane wrote back.
  bool ok = poll_until([&] {
    pane.pump();
    return grid_to_text(pane.term, 40, 6).find("reply:") != std::string::npos;
  });
  ASSERT_TRUE(ok) << grid_to_text(pane.term, 40, 6);
  EXPECT_NE(grid_to_text(pane.term, 40, 6).find("reply:ESC[1;6R"), std::string::npos);
  EXPECT_GT(wakes.load(), 0);
}

TEST(TermPane, PumpEndsAnExpiredSynchronizedUpdate) {
  auto now = std::chrono::steady_clock::now();
  TermPane pane(20, 3, [&] { return now; });
  pane.parser.advance(pane.term, "\x1b[?2026hheld");
  pane.pump();
  EXPECT_EQ(grid_to_text(pane.term, 20, 1), "");
  now += 200ms;
  pane.pump();
  EXPECT_EQ(grid_to_text(pane.term, 20, 1), "held");
}

// A program that prints `bytes` of text in one go, then an end marker.
std::filesystem::path flood_script(std::size_t bytes) {
  auto path = test_support::sandbox() / "flood.sh";
  test_support::write_file(path, "#!/bin/sh\nhead -c " + std::to_string(bytes) +
                                     " /dev/zero | tr '\\0' x\nprintf '\\r\\nEND-OF-FLOOD\\r\\n'\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Alive and not a zombie: the program has not reached its end.
bool still_running(std::uint32_t pid) {
  std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Pumps until the marker shows on the screen (or the limit passes).
bool pump_until_shown(TermPane& pane, const std::string& marker, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pane.pump();
    if (grid_to_text(pane.term, 200, 50).find(marker) != std::string::npos) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(TermPane, OutputFarPastTheFlowBudgetNeverStalls) {
  TermPane pane(200, 50);
  auto h = pty::PtyHandle::spawn(flood_script(64u << 20).string(), test_support::sandbox(), 200, 50, {});
  ASSERT_TRUE(h) << h.error();
  pane.pty = std::move(*h);
  EXPECT_TRUE(pump_until_shown(pane, "END-OF-FLOOD", 300s)) << grid_to_text(pane.term, 200, 50);
}

TEST(TermPane, AConsumerThatStopsTakingHoldsTheReaderAtTheBudget) {
  TermPane pane(200, 50);
  auto h = pty::PtyHandle::spawn(flood_script(64u << 20).string(), test_support::sandbox(), 200, 50, {});
  ASSERT_TRUE(h) << h.error();
  pane.pty = std::move(*h);
  auto& gate = *pane.pty->output().gate();
  // Nothing is taken: the reader pauses with the pending bytes bounded, and
  // the child blocks on its terminal instead of running to its end.
  ASSERT_TRUE(poll_until([&] { return gate.paused(); }, 60000ms));
  std::size_t held = gate.pending();
  EXPECT_LE(held, pty_flow::PAUSE_ABOVE + pty::PtyHandle::CHUNK);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(gate.pending(), held);
  auto pid = pane.pty->child();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(still_running(*pid));
  // Once the consumer takes again, everything arrives.
  EXPECT_TRUE(pump_until_shown(pane, "END-OF-FLOOD", 300s)) << grid_to_text(pane.term, 200, 50);
  EXPECT_LE(gate.pending(), pty_flow::PAUSE_ABOVE + pty::PtyHandle::CHUNK);
}

}  // namespace
