#pragma once

#include <utility>

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json_fwd.hpp>

// What stands between an ACP adapter's pipes and the protocol client: the
// guard that lets only newline-delimited JSON-RPC 2.0 through, and the drain
// that keeps the adapter's error stream from filling up.
namespace structured::acp {

// The longest line the guard accepts, line feed excluded.
inline constexpr std::size_t kFrameLimit = 8'388'608;
// The guarded stream's buffer: a slow reader holds the adapter back.
inline constexpr std::size_t kGuardPipeBytes = 262'144;

using GuardedStream = boost::asio::local::stream_protocol::socket;

// One JSON-RPC 2.0 message: "jsonrpc" "2.0"; a string "method" without
// "result" or "error", or else an "id" and exactly one of the two.
bool message_is_valid(const nlohmann::ordered_json& value);
// A message, or a non-empty batch of them.
bool json_rpc_frame_is_valid(const nlohmann::ordered_json& value);
// The same for the bytes of one line (without its line feed); text nested
// past the JSON depth bound counts as invalid.
bool json_rpc_line_is_valid(std::string_view line);

// Starts the guard on the descriptor's executor and returns at once with the
// stream the client reads: every accepted line exactly as received plus a
// line feed, ending at the adapter's end of output or its first bad line.
GuardedStream validated_acp_stdout(boost::asio::posix::stream_descriptor stdout_pipe, std::string context);

// Starts the drain on the descriptor's executor: each read of the adapter's
// standard error goes to the debug log, never anywhere else.
void drain_acp_stderr(boost::asio::posix::stream_descriptor stderr_pipe, std::string context);

}  // namespace structured::acp
