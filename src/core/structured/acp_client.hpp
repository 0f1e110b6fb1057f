#pragma once

#include <utility>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "structured/acp_guard.hpp"

// The program's Agent Client Protocol client: newline-delimited JSON-RPC 2.0
// over an adapter's standard input and its guarded standard output.
namespace structured::acp {

using Json = nlohmann::ordered_json;

// A JSON-RPC error: an error answer of the peer, or the connection's own
// failure (the peer went away), which carries kConnectionClosed.
struct RpcError {
  static constexpr int kMethodNotFound = -32601;
  static constexpr int kInternalError = -32603;
  static constexpr int kAuthRequired = -32000;
  // Not a JSON-RPC code: the connection ended before the answer came.
  static constexpr int kConnectionClosed = -32099;

  int code = kInternalError;
  std::string message;
  Json data;  // null when the peer sent none

  // "message (code N)", with the data appended when there is some.
  std::string display() const;
  Json to_json() const;
};

using RpcResult = tl::expected<Json, RpcError>;

// One connection. Handlers run on the connection's executor, in the order
// the peer's lines arrived; an answer's callback runs at the same point.
// Not locked: its executor must run one handler at a time (a one-thread
// context or a strand).
class Client : public std::enable_shared_from_this<Client> {
 public:
  using NotificationHandler = std::function<void(const Json& params)>;
  using RequestHandler = std::function<RpcResult(const Json& params)>;
  using AnswerCallback = std::function<void(RpcResult)>;

  // `name` appears in the connection's log lines only.
  static std::shared_ptr<Client> create(boost::asio::posix::stream_descriptor to_peer, GuardedStream from_peer,
                                        std::string name);
  ~Client();

  void on_notification(std::string method, NotificationHandler handler);
  void on_request(std::string method, RequestHandler handler);
  // Starts reading the peer; call once, after the handlers are set.
  void start();

  // Sends a request; the callback gets its answer, or kConnectionClosed.
  void request(const std::string& method, Json params, AnswerCallback done);
  boost::asio::awaitable<RpcResult> call(const std::string& method, Json params);
  void notify(const std::string& method, Json params);
  // Stops reading and writing; pending requests fail with kConnectionClosed.
  void close();
  bool closed() const { return closed_; }

 private:
  Client(boost::asio::posix::stream_descriptor to_peer, GuardedStream from_peer, std::string name);
  boost::asio::awaitable<void> read_loop();
  void dispatch(const Json& message);
  void send(const Json& message);
  void pump_writes();
  void fail_pending();

  boost::asio::posix::stream_descriptor out_;
  GuardedStream in_;
  std::string name_;
  bool started_ = false;
  bool closed_ = false;
  bool writing_ = false;
  std::deque<std::string> queue_;
  std::int64_t next_id_ = 0;
  std::map<std::int64_t, AnswerCallback> pending_;
  std::map<std::string, NotificationHandler> notifications_;
  std::map<std::string, RequestHandler> requests_;
};

}  // namespace structured::acp
