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
  while (auto chunk = h->output->recv_for(5s)) {
    EXPECT_LE(chunk->size(), pty::PtyHandle::CHUNK);
    total += chunk->size();
  }
  EXPECT_EQ(total, 20000u);
  EXPECT_TRUE(h->output->closed());
}

TEST(PtyHandle, ReportsAMissingProgramAndABadFolder) {
  auto missing = pty::PtyHandle::spawn("/nonexistent/zsh", test_support::sandbox(), 80, 24, {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("start /nonexistent/zsh"), std::string::npos) << missing.error();
  auto bad_dir = pty::PtyHandle::spawn("/bin/sh", test_support::sandbox() / "no-such-folder", 80, 24, {});
  ASSERT_FALSE(bad_dir);
  EXPECT_NE(bad_dir.error().find("change to"), std::string::npos) << bad_dir.error();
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

}  // namespace
