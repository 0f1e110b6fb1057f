#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>
#include <chrono>

// The HTTP router of our loopback servers: method + path pattern to typed
// handlers, a chain of middleware in front of every request and per-route
// layers (such as the control-token guard). Free of any HTTP library so that
// route modules stay cheap to compile; the transport lives in http_server.
namespace core::router {

// Whether the client of a request whose answer is still pending has gone
// away (closed the connection, or it failed). The transport keeps one for
// every async or streamed request; a route that parks a call on something
// uses it to notice the call was abandoned.
class PeerWatch {
 public:
  // Runs 'fn' once if the client goes away before the answer is complete,
  // at once when it already has; never once the answer went out. It runs on
  // the connection's I/O worker and must return promptly.
  void on_gone(std::function<void()> fn);
  bool gone() const;

  // For the transport: the client went away (runs the callbacks), or the
  // answer is complete (drops them).
  void mark_gone();
  void mark_answered();

 private:
  mutable std::mutex mu_;
  bool gone_ = false;
  bool answered_ = false;
  std::vector<std::function<void()>> callbacks_;
};

struct Request {
  std::string method;  // upper case, as sent
  std::string target;  // raw request target
  std::string path;    // target without the query
  std::string query;   // text after '?', without it
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::string body;
  // Decoded path parameters of the matched route, by name.
  std::vector<std::pair<std::string, std::string>> params;
  // Values middleware attached for the route (such as the resolved caller),
  // at most one per type; they live as long as the request.
  std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> extensions;
  // Set by the transport for async and streamed routes (see PeerWatch).
  std::shared_ptr<PeerWatch> peer;

  template <class T>
  void attach(T value) {
    for (auto& [type, v] : extensions) {
      if (type == std::type_index(typeid(T))) {
        v = std::make_shared<const T>(std::move(value));
        return;
      }
    }
    extensions.emplace_back(std::type_index(typeid(T)), std::make_shared<const T>(std::move(value)));
  }
  template <class T>
  const T* extension() const {
    for (const auto& [type, v] : extensions)
      if (type == std::type_index(typeid(T))) return static_cast<const T*>(v.get());
    return nullptr;
  }

  // First value of a header (name compared without case), if any.
  const std::string* header(std::string_view name) const;
  // A path parameter of the matched route ("" when absent).
  const std::string& param(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  // A kept, immutable body sent as is instead of `body` (no copy per reply).
  std::shared_ptr<const std::string> shared_body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string_view body_view() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }

  static Response empty(unsigned status);
  static Response text(unsigned status, std::string body);
  // 'json' must already be serialised JSON.
  static Response json_text(unsigned status, std::string json);
  static Response json_shared(unsigned status, std::shared_ptr<const std::string> json);
};

using Handler = std::function<Response(Request&)>;
// A middleware or layer answers the request itself (refusal) or lets it
// pass, possibly attaching an extension on the way.
using Middleware = std::function<std::optional<Response>(Request&)>;

// A handler that answers later, from any thread, by calling the reply
// function once (a long wait that must not hold a worker or pool thread).
using ReplyFn = std::function<void(Response)>;
using AsyncHandler = std::function<void(Request&, ReplyFn)>;

// The head of a streamed answer: sent at once, before any event.
struct StreamHead {
  unsigned status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  // While the stream is open and nothing else is written for this long, the
  // keep-alive text is sent (zero: never).
  std::chrono::milliseconds keepalive_every{0};
  std::string keepalive;
};

// An open streamed answer. Writes go out in order, from any thread; end()
// finishes the answer (dropping the last reference ends it too). Writes
// after the end or after the client left are dropped.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual void write(std::string data) = 0;
  virtual void end() = 0;
};

// Opens the streamed answer of a request; called at most once, instead of
// the reply function.
using OpenStreamFn = std::function<std::shared_ptr<Stream>(StreamHead)>;
// A handler that answers either once through the reply function or as a
// stream; it runs on the I/O worker and must return promptly.
using StreamHandler = std::function<void(Request&, ReplyFn, OpenStreamFn)>;

// Where a handler body runs: directly on the I/O worker, or as one job on
// the blocking pool while the connection waits.
enum class RunsOn { worker, pool };

// Outcome of routing one request.
struct Dispatch {
  std::optional<Response> immediate;  // answered without a handler
  Handler handler;
  RunsOn runs_on = RunsOn::worker;
  AsyncHandler async_handler;  // set instead of 'handler' for async routes
  StreamHandler stream_handler;  // set instead of 'handler' for streamed routes
};

class Router {
 public:
  // Adds a route. The pattern is made of literal segments, "{name}" for one
  // segment, and an optional final "{*name}" for the rest of the path
  // (possibly empty). Layers run after the route matched, in order.
  void add(std::string method, std::string_view pattern, Handler handler,
           RunsOn runs_on = RunsOn::worker, std::vector<Middleware> layers = {});

  // Adds a route answered through a reply function (see AsyncHandler). The
  // handler itself runs on the I/O worker and must return promptly.
  void add_async(std::string method, std::string_view pattern, AsyncHandler handler,
                 std::vector<Middleware> layers = {});

  // Adds a route that may answer as a stream (see StreamHandler).
  void add_streamed(std::string method, std::string_view pattern, StreamHandler handler,
                    std::vector<Middleware> layers = {});

  // Middleware run on every request before routing, in order.
  void use(Middleware mw);

  // A guard for every route whose pattern lies under 'prefix' (whole
  // segments), except the patterns listed in 'open'. It runs once the route
  // matched and its parameters decoded, before the route's own layers, so a
  // route added later under the prefix is guarded without saying so. Where
  // guards nest, only the one with the longest prefix applies.
  void guard(std::string prefix, Middleware mw, std::vector<std::string> open = {});

  // Matches the request: middleware, then 404 (empty body) / 405, then the
  // route's layers. On success fills req.params and returns the handler.
  // GET routes also answer HEAD.
  Dispatch dispatch(Request& req) const;

  std::size_t route_count() const { return routes_.size(); }

  // Answers a request whose body is over the size limit, from its head
  // alone: the first responder that answers, else 413 "Payload Too Large".
  using OversizedFn = std::function<std::optional<Response>(const Request&)>;
  void on_oversized(OversizedFn fn);
  Response oversized(const Request& head) const;

  // Method ("*" for any) and pattern of every route, in the order added.
  struct RouteInfo {
    std::string method;
    std::string pattern;
  };
  std::vector<RouteInfo> routes() const;

 private:
  struct Segment {
    enum Kind { literal, param, rest } kind;
    std::string text;  // literal text or parameter name
  };
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<Segment> segments;
    Handler handler;
    RunsOn runs_on;
    std::vector<Middleware> layers;
    AsyncHandler async_handler;
    StreamHandler stream_handler;
  };
  std::vector<Route> routes_;
  std::vector<Middleware> middleware_;
  struct Guard {
    std::string prefix;
    Middleware mw;
    std::vector<std::string> open;
  };
  std::vector<Guard> guards_;
  std::vector<OversizedFn> oversized_;
  const Guard* guard_for(const std::string& pattern) const;
};

// Percent-decodes one path segment; none when an escape is malformed or the
// result is not valid UTF-8.
std::optional<std::string> decode_segment(std::string_view seg);

}  // namespace core::router
