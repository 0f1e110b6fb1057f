#include "backend/pty_writer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "proc/backend/proc_util.hpp"

using namespace std::chrono_literals;
using backend::pty_writer::Destination;
using backend::pty_writer::PtyWriter;
using backend::pty_writer::WriteError;
using proc_util::eventually;

namespace {

// A destination the test holds shut until it opens it, and can make fail.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  bool fail = false;
  bool dropped = false;
  std::string written;
};

class TestDestination : public Destination {
 public:
  explicit TestDestination(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  ~TestDestination() override {
    std::lock_guard lock(s_->mu);
    s_->dropped = true;
  }
  tl::expected<void, WriteError> write_all(std::string_view bytes) override {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->open; });
    if (s_->fail) return tl::unexpected(WriteError{std::errc::io_error, "Input/output error (os error 5)"});
    s_->written.append(bytes);
    return {};
  }

 private:
  std::shared_ptr<Shared> s_;
};

struct Fixture {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  PtyWriter make(std::size_t max_pending, std::size_t capacity, bool fail_on_full) {
    auto calls_copy = calls;
    auto w = PtyWriter::with_limits(std::make_unique<TestDestination>(shared), [calls_copy] { ++*calls_copy; },
                                    max_pending, capacity, fail_on_full);
    if (!w) throw std::runtime_error(w.error().message);
    return *w;
  }
  void set_open(bool open) {
    {
      std::lock_guard lock(shared->mu);
      shared->open = open;
    }
    shared->cv.notify_all();
  }
  std::string written() {
    std::lock_guard lock(shared->mu);
    return shared->written;
  }
};

constexpr const char* FULL = "terminal input queue is full; input was not accepted";

}  // namespace

TEST(PtyWriter, WritesInOrderAndMarksReceipts) {
  Fixture f;
  auto w = f.make(1 << 20, 16, false);
  auto a = w.submit("one ");
  auto b = w.submit("two");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(b->wait_for(2s));
  EXPECT_TRUE(a->done());
  EXPECT_EQ(f.written(), "one two");
  EXPECT_TRUE(eventually([&] { return w.pending_bytes() == 0 && *f.calls >= 2; }));
  EXPECT_EQ(w.finish_pending(100ms), std::nullopt);
  EXPECT_EQ(w.error(), std::nullopt);
}

TEST(PtyWriter, PendingBudgetRefusesWithoutBlocking) {
  for (bool fail_on_full : {false, true}) {
    Fixture f;
    f.set_open(false);
    auto w = f.make(8, 64, fail_on_full);
    ASSERT_TRUE(w.submit("12345"));
    int before = *f.calls;
    auto over = w.submit("6789");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), (WriteError{std::errc::operation_would_block, FULL}));
    EXPECT_EQ(*f.calls, before + 1);
    EXPECT_EQ(w.pending_bytes(), 5u);
    // Sticky only when asked for.
    EXPECT_EQ(w.error().has_value(), fail_on_full);
    EXPECT_EQ(static_cast<bool>(w.submit("678")), !fail_on_full);
    auto stalled = w.finish_pending(10ms);
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->message, fail_on_full ? FULL : "terminal writes did not finish before shutdown");
    f.set_open(true);
    if (!fail_on_full) {
      EXPECT_EQ(w.finish_pending(2s), std::nullopt);
    }
  }
}

TEST(PtyWriter, FullQueueRefusesAndGivesTheReservationBack) {
  Fixture f;
  f.set_open(false);
  auto w = f.make(1 << 20, 2, false);
  // The first request may already be in the thread's hands; fill up behind it.
  int accepted = 0;
  tl::expected<backend::pty_writer::WriteReceipt, WriteError> last;
  for (int i = 0; i < 4; ++i) {
    last = w.submit("ab");
    if (!last) break;
    ++accepted;
  }
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message, FULL);
  EXPECT_EQ(w.pending_bytes(), static_cast<std::size_t>(accepted) * 2);
  EXPECT_FALSE(w.error());

  auto reservation = w.reserve(3);
  ASSERT_TRUE(reservation);
  EXPECT_EQ(w.pending_bytes(), static_cast<std::size_t>(accepted) * 2 + 3);
  { auto dropped = std::move(*reservation); }  // unused reservations give their bytes back
  EXPECT_EQ(w.pending_bytes(), static_cast<std::size_t>(accepted) * 2);
  f.set_open(true);
  EXPECT_EQ(w.finish_pending(2s), std::nullopt);
}

TEST(PtyWriter, FirstWriteErrorIsStickyAndStopsTheThread) {
  Fixture f;
  {
    std::lock_guard lock(f.shared->mu);
    f.shared->fail = true;
  }
  auto w = f.make(1 << 20, 16, false);
  ASSERT_TRUE(w.submit("lost"));
  ASSERT_TRUE(eventually([&] { return w.error().has_value(); }));
  WriteError expected{std::errc::io_error, "Input/output error (os error 5)"};
  EXPECT_EQ(w.error(), expected);
  EXPECT_EQ(w.finish_pending(1s), expected);
  auto again = w.submit("more");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), expected);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(f.shared->mu);
    return f.shared->dropped;
  }));
  // A later close does not replace the first error.
  w.close_impl(true);
  EXPECT_EQ(w.error(), expected);
}

TEST(PtyWriter, CloseRefusesNewInputAndFailedCloseIsSticky) {
  for (bool fail : {false, true}) {
    Fixture f;
    auto w = f.make(1 << 20, 16, false);
    PtyWriter copy = w;  // copies share everything
    int before = *f.calls;
    copy.close_impl(fail);
    copy.close_impl(!fail);  // only the first close acts
    auto refused = w.submit("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (WriteError{std::errc::broken_pipe, "terminal input writer closed"}));
    EXPECT_EQ(w.error().has_value(), fail);
    EXPECT_EQ(*f.calls, before + (fail ? 1 : 0));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(f.shared->mu);
      return f.shared->dropped;
    }));
  }
}

TEST(PtyWriter, EnqueueAfterTheThreadStoppedFails) {
  Fixture f;
  auto w = f.make(1 << 20, 16, false);
  auto reservation = w.reserve(1);
  ASSERT_TRUE(reservation);
  w.close_impl(false);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(f.shared->mu);
    return f.shared->dropped;
  }));
  auto late = w.enqueue(std::move(*reservation), "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), (WriteError{std::errc::broken_pipe, "terminal input writer has stopped"}));
  EXPECT_EQ(w.error(), late.error());
  EXPECT_EQ(w.pending_bytes(), 0u);
}

TEST(PtyWriter, FinishPendingTimesOutOnAStalledDestination) {
  Fixture f;
  f.set_open(false);
  auto w = f.make(1 << 20, 16, false);
  ASSERT_TRUE(w.submit("stuck"));
  auto t0 = std::chrono::steady_clock::now();
  auto e = w.finish_pending(30ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "terminal writes did not finish before shutdown");
  f.set_open(true);
}

TEST(PtyWriter, LastHandleGoneEndsTheThread) {
  Fixture f;
  { auto w = f.make(1 << 20, 16, false); }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(f.shared->mu);
    return f.shared->dropped;
  }));
}

TEST(PtyWriter, FdDestinationWritesWholeBuffers) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto w = PtyWriter::spawn(std::make_unique<backend::pty_writer::FdDestination>(p[1]), [] {});
  ASSERT_TRUE(w);
  std::string big(200000, 'z');  // more than a pipe holds at once
  auto r = w->submit(big);
  ASSERT_TRUE(r);
  std::string got;
  char buf[65536];
  while (got.size() < big.size()) {
    ssize_t n = ::read(p[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, big);
  EXPECT_TRUE(r->wait_for(2s));
  ::close(p[0]);
  // The reader is gone: the next write fails with a broken pipe (the
  // program ignores SIGPIPE; so does this test).
  auto old = ::signal(SIGPIPE, SIG_IGN);
  ASSERT_TRUE(w->submit("after"));
  EXPECT_TRUE(eventually([&] { return w->error().has_value(); }));
  EXPECT_EQ(w->error()->kind, std::errc::broken_pipe);
  ::signal(SIGPIPE, old);
}

TEST(PtyWriter, RealLimitsAndWhoStaysFailedOnAFullQueue) {
  // A pipe nobody reads: the thread blocks on its first large write.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto pty = PtyWriter::spawn(std::make_unique<backend::pty_writer::FdDestination>(p[1]), [] {});
  ASSERT_TRUE(pty);
  auto exact = pty->reserve(backend::pty_writer::DEFAULT_MAX_PENDING);
  ASSERT_TRUE(exact) << "exactly 16 MiB may be reserved";
  auto over = pty->reserve(1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (WriteError{std::errc::operation_would_block, FULL}));
  { auto given_back = std::move(*exact); }
  EXPECT_EQ(pty->pending_bytes(), 0u);
  // A pseudo-terminal's writer stays failed once it was full.
  auto later = pty->submit("x");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, FULL);
  EXPECT_EQ(pty->error(), (WriteError{std::errc::operation_would_block, FULL}));
  pty->close_impl(false);
  ::close(p[0]);

  // The host socket's writer reports a full queue and recovers.
  Fixture f;
  f.set_open(false);
  auto host = f.make(backend::pty_writer::DEFAULT_MAX_PENDING, backend::pty_writer::DEFAULT_QUEUE_CAPACITY, false);
  std::size_t accepted = 0;
  for (;;) {
    auto r = host.submit("k");
    if (!r) {
      EXPECT_EQ(r.error().message, FULL);
      break;
    }
    ++accepted;
  }
  // 4096 queued, plus the one the thread may already hold.
  EXPECT_GE(accepted, backend::pty_writer::DEFAULT_QUEUE_CAPACITY);
  EXPECT_LE(accepted, backend::pty_writer::DEFAULT_QUEUE_CAPACITY + 1);
  EXPECT_FALSE(host.error());
  f.set_open(true);
  EXPECT_EQ(host.finish_pending(5s), std::nullopt);
  auto again = host.submit("z");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->wait_for(2s));
}

TEST(PtyWriter, CloseDiscardsWhatIsQueuedAndGivesItsBytesBack) {
  Fixture f;
  f.set_open(false);
  auto w = f.make(1 << 20, 16, false);
  auto first = w.submit("first");  // may already be in the thread's hands
  auto queued = w.submit("queued");
  ASSERT_TRUE(first && queued);
  w.close_impl(false);
  f.set_open(true);
  // Nothing in flight any more: answered at once, not after the timeout.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(w.finish_pending(5s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_EQ(w.pending_bytes(), 0u);
  EXPECT_FALSE(queued->done());
  EXPECT_EQ(f.written().find("queued"), std::string::npos);
}

TEST(PtyWriter, AWriteFailureIsAnsweredAtOnceWhileBytesAreStillQueued) {
  Fixture f;
  {
    std::lock_guard lock(f.shared->mu);
    f.shared->fail = true;
    f.shared->open = false;
  }
  auto w = f.make(1 << 20, 16, false);
  ASSERT_TRUE(w.submit("a"));
  ASSERT_TRUE(w.submit("b"));
  f.set_open(true);
  ASSERT_TRUE(eventually([&] { return w.error().has_value(); }));
  auto t0 = std::chrono::steady_clock::now();
  auto e = w.finish_pending(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "Input/output error (os error 5)");
  EXPECT_TRUE(eventually([&] { return w.pending_bytes() == 0; }));
}

TEST(PtyWriter, ZeroLengthSubmitCompletes) {
  Fixture f;
  auto w = f.make(1 << 20, 16, false);
  auto r = w.submit("");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->wait_for(2s));
}
