#include "pty_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "proc_util.hpp"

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

TEST(PtyFlow, ProducerPausesAboveTheBudgetUntilDrainedBelowTheResumeMark) {
  auto [sink, out] = pty_flow::output_channel();
  std::string big(pty_flow::PAUSE_ABOVE + 1, 'x');
  ASSERT_TRUE(sink.send(big));  // pending was 0: no pause yet
  std::atomic<bool> sent{false};
  std::thread producer([&, s = std::move(sink)]() mutable {
    sent = s.send("next");
  });
  EXPECT_TRUE(eventually([&] { return out.gate()->paused(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  // Still above the resume mark: stays paused.
  out.gate()->release(big.size() - pty_flow::RESUME_AT - 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  out.gate()->release(1);
  producer.join();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(out.gate()->paused());
  EXPECT_EQ(out.gate()->pending(), pty_flow::RESUME_AT + 4);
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

TEST(PtyFlow, ReleaseNeverGoesBelowZero) {
  auto [sink, out] = pty_flow::output_channel();
  ASSERT_TRUE(sink.send("abc"));
  out.gate()->release(10);
  EXPECT_EQ(out.gate()->pending(), 0u);
}
