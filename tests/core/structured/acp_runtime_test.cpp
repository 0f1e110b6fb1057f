// The ACP worker's runtime: two named threads carry the session loop, whose
// result (or failure) comes back to the caller.
#include "structured/acp_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "panic.hpp"

namespace acp = structured::acp;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

structured::StructuredLaunch launch() {
  structured::StructuredLaunch l;
  l.agent_id = "a1";
  return l;
}

}  // namespace

TEST(AcpRuntime, LoopRunsOnTwoNamedThreads) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::thread::id> ids;
  std::set<std::string> names;
  auto commands = std::make_shared<structured::CommandChannel>();
  auto r = acp::run(launch(), commands, structured::EventSender::with_new_channel({}),
                    [&](structured::StructuredLaunch l, std::shared_ptr<structured::CommandChannel> c,
                        structured::EventSender) -> asio::awaitable<acp::SessionResult> {
                      EXPECT_EQ(l.agent_id, "a1");
                      EXPECT_EQ(c, commands);
                      auto ex = co_await asio::this_coro::executor;
                      // Two tasks that only finish together prove two threads.
                      for (int i = 0; i < 2; ++i)
                        asio::post(ex, [&] {
                          std::unique_lock lock(mu);
                          ids.insert(std::this_thread::get_id());
                          names.insert(panic::current_thread_name().value_or("?"));
                          ++arrived;
                          cv.notify_all();
                          cv.wait_for(lock, 5s, [&] { return arrived >= 2; });
                        });
                      co_await asio::post(ex, asio::use_awaitable);
                      co_return acp::SessionResult{};
                    });
  EXPECT_TRUE(r);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(names, std::set<std::string>{"acp-async-a1"});
}

TEST(AcpRuntime, LoopErrorsComeBack) {
  auto sender = structured::EventSender::with_new_channel({});
  auto commands = std::make_shared<structured::CommandChannel>();
  auto r = acp::run(launch(), commands, sender,
                    [](auto, auto, auto) -> asio::awaitable<acp::SessionResult> {
                      co_return tl::unexpected(std::string("spawn ACP adapter: no such file"));
                    });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "spawn ACP adapter: no such file");
  r = acp::run(launch(), commands, sender, [](auto, auto, auto) -> asio::awaitable<acp::SessionResult> {
    throw std::runtime_error("boom");
    co_return acp::SessionResult{};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ACP session loop failed: boom");
}
