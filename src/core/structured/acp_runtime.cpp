#include "structured/acp_runtime.hpp"

#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "panic.hpp"

namespace structured::acp {

namespace asio = boost::asio;

SessionResult run(StructuredLaunch launch, std::shared_ptr<CommandChannel> commands, EventSender events,
                  const SessionLoop& loop) {
  asio::io_context io(RUNTIME_THREADS);
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  const std::string name = fmt::format("acp-async-{}", launch.agent_id);
  auto stop = [&] {
    guard.reset();
    io.stop();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  };
  try {
    for (int i = 0; i < RUNTIME_THREADS; ++i) threads.push_back(panic::guarded_thread(name, [&io] { io.run(); }));
  } catch (const std::exception& e) {
    stop();
    return tl::unexpected(fmt::format("create ACP runtime: {}", e.what()));
  }

  std::promise<SessionResult> done;
  auto result = done.get_future();
  asio::co_spawn(io, loop(std::move(launch), std::move(commands), std::move(events)),
                 [&done](std::exception_ptr e, SessionResult r) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       r = tl::unexpected(fmt::format("ACP session loop failed: {}", ex.what()));
                     } catch (...) {
                       r = tl::unexpected(std::string("ACP session loop failed"));
                     }
                   }
                   done.set_value(std::move(r));
                 });
  SessionResult out = result.get();
  // Dropping the runtime ends what the loop left behind, the adapter's
  // child with it.
  stop();
  return out;
}

}  // namespace structured::acp
