#include "pty_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "proc/backend/proc_util.hpp"

using namespace std::chrono_literals;
using proc_util::eventually;

TEST(PtyFlow, PiecesArriveInOrderThenDisconnect) {
  auto [sink, out] = pty_flow::output_channel();
  EXPECT_TRUE(std::holds_alternative<pty_flow::Empty>(out.try_recv()));
  EXPECT_TRUE(sink.send("a"));
  EXPECT_TRUE(sink.send("bc"));
  EXPECT_EQ(out.gate()->pending(), 3u);
  { pty_flow::PtySink gone = std::move(sink); }
  EXPECT_EQ(std::get<std::string>(out.try_recv()), "a");
  EXPECT_EQ(out.recv(), "bc");
  EXPECT_TRUE(std::holds_alternative<pty_flow::Disconnected>(out.try_recv()));
  EXPECT_EQ(out.recv(), std::nullopt);
}

TEST(PtyFlow, TakingPiecesReleasesTheirBytes) {
  auto [sink, out] = pty_flow::output_channel();
  ASSERT_TRUE(sink.send("abc"));
  ASSERT_TRUE(sink.send("de"));
  ASSERT_TRUE(sink.send("f"));
  ASSERT_TRUE(sink.send("gh"));
  EXPECT_EQ(out.gate()->pending(), 8u);
  EXPECT_EQ(std::get<std::string>(out.try_recv()), "abc");
  EXPECT_EQ(out.gate()->pending(), 5u);
  EXPECT_EQ(out.recv(), "de");
  EXPECT_EQ(out.gate()->pending(), 3u);
  EXPECT_EQ(out.recv_for(10ms), "f");
  EXPECT_EQ(out.gate()->pending(), 2u);
  EXPECT_EQ(out.recv_for(10ms), "gh");
  EXPECT_EQ(out.gate()->pending(), 0u);
  EXPECT_EQ(out.recv_for(1ms), std::nullopt);
  EXPECT_EQ(out.gate()->pending(), 0u);
}

TEST(PtyFlow, ProducerPausesAboveTheBudgetUntilTakenDownToTheResumeMark) {
  auto [sink, out] = pty_flow::output_channel();
  // Pieces that sum to just over the budget: the next send pauses.
  const std::size_t piece = 64 * 1024;
  std::size_t sent_bytes = 0;
  while (sent_bytes <= pty_flow::PAUSE_ABOVE) {
    ASSERT_TRUE(sink.send(std::string(piece, 'x')));
    sent_bytes += piece;
  }
  std::atomic<bool> sent{false};
  std::thread producer([&, s = std::move(sink)]() mutable {
    sent = s.send("next");
  });
  EXPECT_TRUE(eventually([&] { return out.gate()->paused(); }));
  // Taking pieces while still above the resume mark keeps the pause.
  while (out.gate()->pending() - piece > pty_flow::RESUME_AT) ASSERT_TRUE(out.recv());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  EXPECT_TRUE(out.gate()->paused());
  // The piece that brings it down to the mark lets the producer go on.
  ASSERT_TRUE(out.recv());
  producer.join();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(out.gate()->paused());
  EXPECT_LE(out.gate()->pending(), pty_flow::RESUME_AT + 4);
}

TEST(PtyFlow, ReleasingTheProducerUnblocksAndRefusesSends) {
  auto [sink, out] = pty_flow::output_channel();
  ASSERT_TRUE(sink.send(std::string(pty_flow::PAUSE_ABOVE + 1, 'x')));
  std::atomic<int> result{-1};
  std::thread producer([&, s = std::move(sink)]() mutable {
    result = s.send("blocked") ? 1 : 0;
    if (result == 0) result = s.send("later") ? 1 : 0;
  });
  EXPECT_TRUE(eventually([&] { return out.gate()->paused(); }));
  auto t0 = std::chrono::steady_clock::now();
  out.release_producer();
  producer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(result, 0);
  // Refused pieces do not count as pending.
  EXPECT_EQ(out.gate()->pending(), pty_flow::PAUSE_ABOVE + 1);
}

namespace {

// A drain whose deadline lies far ahead; records the chunk sizes it saw.
struct Drain {
  pty_flow::DrainBudget budget;
  std::vector<std::size_t> seen;
  explicit Drain(std::uint64_t bytes) {
    budget.remaining_bytes = bytes;
    budget.deadline = std::chrono::steady_clock::now() + 1h;
  }
  pty_flow::DrainOutcome run(pty_flow::PtyOutput& out) {
    return pty_flow::drain_with_budget(out, budget, [&](std::string_view c) { seen.push_back(c.size()); });
  }
};

}  // namespace

TEST(PtyFlowDrain, ThreeMegabytesInSmallChunksTakeThreeFramesOfOneMegabyte) {
  auto [sink, out] = pty_flow::output_channel();
  for (int i = 0; i < 384; ++i) ASSERT_TRUE(sink.send(std::string(8192, 'x')));
  for (int frame = 0; frame < 3; ++frame) {
    Drain d(1024 * 1024);
    EXPECT_EQ(d.run(out), frame < 2 ? pty_flow::DrainOutcome::MorePending : pty_flow::DrainOutcome::Drained);
    EXPECT_EQ(d.seen.size(), 128u);
    EXPECT_EQ(d.budget.overshoot_bytes, 0u);
  }
  EXPECT_EQ(out.gate()->pending(), 0u);
}

TEST(PtyFlowDrain, AChunkLargerThanTheRestIsTakenWholeAndItsExcessCarried) {
  auto [sink, out] = pty_flow::output_channel();
  ASSERT_TRUE(sink.send(std::string(100, 'a')));
  ASSERT_TRUE(sink.send(std::string(300, 'b')));
  ASSERT_TRUE(sink.send(std::string(10, 'c')));
  Drain d(250);
  EXPECT_EQ(d.run(out), pty_flow::DrainOutcome::MorePending);
  EXPECT_EQ(d.seen, (std::vector<std::size_t>{100, 300}));
  EXPECT_EQ(d.budget.overshoot_bytes, 150u);
  EXPECT_EQ(d.budget.remaining_bytes, 0u);
  // Taken bytes were released before the step ran.
  EXPECT_EQ(out.gate()->pending(), 10u);
}

TEST(PtyFlowDrain, NoBudgetOrAPassedDeadlineTakesNothing) {
  auto [sink, out] = pty_flow::output_channel();
  ASSERT_TRUE(sink.send("abc"));
  Drain none(0);
  EXPECT_EQ(none.run(out), pty_flow::DrainOutcome::MorePending);
  Drain late(1000);
  late.budget.deadline = std::chrono::steady_clock::now() - 1ms;
  EXPECT_EQ(late.run(out), pty_flow::DrainOutcome::MorePending);
  EXPECT_TRUE(none.seen.empty());
  EXPECT_TRUE(late.seen.empty());
  Drain empty_after(0);
  ASSERT_TRUE(std::holds_alternative<std::string>(out.try_recv()));
  EXPECT_EQ(empty_after.run(out), pty_flow::DrainOutcome::Drained);
}

TEST(PtyFlowDrain, ClosedOnlyOnceEverythingSentWasDrained) {
  auto [sink, out] = pty_flow::output_channel();
  ASSERT_TRUE(sink.send("last words"));
  { pty_flow::PtySink gone = std::move(sink); }
  Drain d(1000);
  EXPECT_EQ(d.run(out), pty_flow::DrainOutcome::Closed);
  EXPECT_EQ(d.seen, (std::vector<std::size_t>{10}));
  Drain again(1000);
  EXPECT_EQ(again.run(out), pty_flow::DrainOutcome::Closed);
}
