#include <utility>

#include "structured/acp_guard.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "logging.hpp"
#include "sjson/depth.hpp"
#include "util/utf8.hpp"

namespace structured::acp {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kReadBuffer = 16'384;

auto log() { return logging::logger("structured::acp"); }

asio::awaitable<void> guard_loop(std::shared_ptr<asio::posix::stream_descriptor> in,
                                 std::shared_ptr<GuardedStream> out, std::string context) {
  std::vector<char> buf(kReadBuffer);
  std::size_t begin = 0, end = 0;
  std::string frame;
  frame.reserve(kReadBuffer);
  for (;;) {
    if (begin == end) {
      boost::system::error_code ec;
      std::size_t n = co_await in->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof || (!ec && n == 0)) {
        if (!frame.empty())
          log()->warn("ACP stdout ended with an unterminated JSON-RPC frame context={}", context);
        break;
      }
      if (ec) {
        if (ec != asio::error::operation_aborted)
          log()->warn("ACP stdout read failed: {} context={}", ec.message(), context);
        break;
      }
      begin = 0;
      end = n;
    }
    // Only the newly buffered bytes are searched.
    const char* start = buf.data() + begin;
    const void* nl = std::memchr(start, '\n', end - begin);
    const std::size_t piece = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : end - begin;
    if (frame.size() + piece > kFrameLimit) {
      log()->warn("ACP stdout JSON-RPC frame exceeded the byte limit limit={} context={}", kFrameLimit, context);
      break;
    }
    frame.append(start, piece);
    begin += piece;
    if (!nl) continue;
    ++begin;  // the line feed
    if (!json_rpc_line_is_valid(frame)) {
      log()->warn("ACP emitted non-JSON-RPC data on stdout context={}", context);
      break;
    }
    frame.push_back('\n');
    boost::system::error_code ec;
    co_await asio::async_write(*out, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;  // the reader went away
    frame.clear();
  }
  // Both ends go: the client sees the end of its input.
  boost::system::error_code ignored;
  in->close(ignored);
  out->shutdown(asio::socket_base::shutdown_both, ignored);
  out->close(ignored);
}

asio::awaitable<void> drain_loop(std::shared_ptr<asio::posix::stream_descriptor> in, std::string context) {
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await in->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof || (!ec && n == 0)) break;
    if (ec) {
      if (ec != asio::error::operation_aborted)
        log()->debug("ACP stderr read failed: {} context={}", ec.message(), context);
      break;
    }
    log()->debug("ACP adapter stderr: {} context={}", util::utf8::lossy(std::string_view(buf.data(), n)), context);
  }
  boost::system::error_code ignored;
  in->close(ignored);
}

}  // namespace

bool message_is_valid(const Json& v) {
  if (!v.is_object()) return false;
  auto rpc = v.find("jsonrpc");
  if (rpc == v.end() || !rpc->is_string() || rpc->get_ref<const std::string&>() != "2.0") return false;
  const bool has_result = v.contains("result");
  const bool has_error = v.contains("error");
  if (auto m = v.find("method"); m != v.end() && m->is_string()) return !has_result && !has_error;
  return v.contains("id") && (has_result != has_error);
}

bool json_rpc_frame_is_valid(const Json& v) {
  if (!v.is_array()) return message_is_valid(v);
  if (v.empty()) return false;
  for (const auto& m : v)
    if (!message_is_valid(m)) return false;
  return true;
}

bool json_rpc_line_is_valid(std::string_view line) {
  if (!sjson::depth_within(line)) return false;
  Json v = Json::parse(line, nullptr, false);
  if (v.is_discarded()) return false;
  return json_rpc_frame_is_valid(v);
}

GuardedStream validated_acp_stdout(asio::posix::stream_descriptor stdout_pipe, std::string context) {
  auto ex = stdout_pipe.get_executor();
  auto writer = std::make_shared<GuardedStream>(ex);
  GuardedStream reader(ex);
  asio::local::connect_pair(*writer, reader);
  boost::system::error_code ignored;
  writer->set_option(asio::socket_base::send_buffer_size(static_cast<int>(kGuardPipeBytes)), ignored);
  reader.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(kGuardPipeBytes)), ignored);
  auto in = std::make_shared<asio::posix::stream_descriptor>(std::move(stdout_pipe));
  asio::co_spawn(ex, guard_loop(std::move(in), std::move(writer), std::move(context)), asio::detached);
  return reader;
}

void drain_acp_stderr(asio::posix::stream_descriptor stderr_pipe, std::string context) {
  auto ex = stderr_pipe.get_executor();
  auto in = std::make_shared<asio::posix::stream_descriptor>(std::move(stderr_pipe));
  asio::co_spawn(ex, drain_loop(std::move(in), std::move(context)), asio::detached);
}

}  // namespace structured::acp
