#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>  // the awaitable header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "structured/events.hpp"

// The ACP worker's own asynchronous runtime: two threads named
// "acp-async-{agent id}" on which the session loop runs.
namespace structured::acp {

inline constexpr int RUNTIME_THREADS = 2;

using SessionResult = tl::expected<void, std::string>;
using SessionLoop = std::function<boost::asio::awaitable<SessionResult>(StructuredLaunch, std::shared_ptr<CommandChannel>,
                                                                        EventSender)>;

// Builds the runtime and blocks the calling thread (the pane's worker) on
// the session loop until it finishes; the launch and both channel ends
// move into the loop. A runtime that cannot be built is the error "create
// ACP runtime: …". The runtime is gone when this returns.
SessionResult run(StructuredLaunch launch, std::shared_ptr<CommandChannel> commands, EventSender events,
                  const SessionLoop& loop);

}  // namespace structured::acp
