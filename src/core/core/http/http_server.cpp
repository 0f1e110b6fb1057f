#include "core/http/http_server.hpp"

#include <array>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/spdlog.h>

#include "core/http/blocking_pool.hpp"
#include "logging.hpp"
#include "util/utf8.hpp"

namespace core::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class Session;

std::string_view sv(beast::string_view v) { return {v.data(), v.size()}; }

// Method, target and headers (names lower case) of a request, without its body.
router::Request head_of(const http::request<http::string_body>& msg) {
  router::Request req;
  req.method = std::string(sv(msg.method_string()));
  req.target = std::string(sv(msg.target()));
  const auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : msg) req.headers.emplace_back(util::utf8::ascii_lower(sv(f.name_string())), std::string(sv(f.value())));
  return req;
}

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  explicit Impl(asio::io_context& io) : io(io), acceptor(asio::make_strand(io)) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::shared_ptr<const router::Router> router;
  blocking_pool::BlockingPool* pool = nullptr;

  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::condition_variable cv;
  std::unordered_set<Session*> sessions;  // guarded by mu
  std::vector<std::weak_ptr<Session>> weak_sessions;  // guarded by mu

  void do_accept();
  void add(const std::shared_ptr<Session>& s);
  void remove(Session* s);

  // Connection cap, descriptor reserve and accept back-off (on the
  // acceptor's strand).
  std::size_t cap = 4096;
  int reserve_fd = -1;
  std::optional<asio::steady_timer> backoff;
  std::chrono::milliseconds backoff_delay{0};
  std::chrono::steady_clock::time_point last_warn{};
  std::uint64_t unreported_failures = 0;
  ~Impl() {
    if (reserve_fd >= 0) ::close(reserve_fd);
  }
  bool admit();
  bool make_room();
  void accept_failed(const beast::error_code& ec);
  void shed_pending();
};

// One connection: reads requests one after the other and answers each.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : socket_(std::move(socket)), server_(std::move(server)) {}

  ~Session() { server_->remove(this); }

  void start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // Closes the connection when it is still waiting for a request's header,
  // to make room for a new one; false when it is not (or already asked).
  bool evict() {
    if (!awaiting_header_.load() || evicted_.exchange(true)) return false;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->awaiting_header_.load()) self->close();
    });
    return true;
  }

  // Called on shutdown: close at once when idle, else after the answer.
  void stop() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) {
        beast::error_code ec;
        self->socket_.shutdown(tcp::socket::shutdown_both, ec);
        self->socket_.close(ec);
      }
    });
  }

 private:
  void read_header() {
    answered();
    // The watch on the client still has its read out: the next request is
    // read once it is back (with whatever it buffered).
    if (watching_) {
      resume_read_ = true;
      beast::error_code ec;
      socket_.cancel(ec);
      return;
    }
    if (server_->stopping.load()) return close();
    busy_ = false;
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(64 * 1024);
    await_header();
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    header_taken();
    if (ec) {
      if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
          ec == asio::error::connection_reset || ec == asio::error::bad_descriptor ||
          ec == asio::error::eof) {
        return close();
      }
      keep_alive_ = false;
      if (ec == http::error::header_limit) return write(router::Response::empty(431), false);
      if (ec == http::error::body_limit) return too_large();
      return write(router::Response::text(400, "Bad Request"), false);
    }
    busy_ = true;
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    if (auto len = parser_->content_length(); len && *len > kBodyLimit) {
      keep_alive_ = false;
      return too_large();
    }
    auto expect = req.find(http::field::expect);
    if (expect != req.end() && util::utf8::ascii_iequals(sv(expect->value()), "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      http::async_write(socket_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    // A request without a body is complete with its header: no second read.
    if (parser_->is_done()) return on_body({});
    read_body();
  }

  // The refusal of a body over the limit; the router words it from the
  // request's head.
  void too_large() {
    write(server_->router->oversized(head_of(parser_->get())), false);
  }

  void read_body() {
    arm_deadline(kBodyTime);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    disarm_deadline();
    if (ec) {
      keep_alive_ = false;
      if (ec == http::error::body_limit) return too_large();
      if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted) return close();
      return write(router::Response::text(400, "Bad Request"), false);
    }
    auto msg = parser_->release();
    head_ = msg.method() == http::verb::head;

    router::Request req = head_of(msg);
    req.body = std::move(msg.body());

    router::Dispatch d = server_->router->dispatch(req);
    if (d.immediate) return write(std::move(*d.immediate), keep_alive_);

    if (d.async_handler || d.stream_handler) {
      auto shared_req = std::make_shared<router::Request>(std::move(req));
      peer_ = std::make_shared<router::PeerWatch>();
      shared_req->peer = peer_;
      watch_peer();
      auto once = std::make_shared<ReplyOnce>(shared_from_this());
      router::ReplyFn reply = [once, shared_req](router::Response r) { once->send(std::move(r)); };
      try {
        if (d.stream_handler) {
          router::OpenStreamFn open = [once, shared_req](router::StreamHead h) { return once->open(std::move(h)); };
          d.stream_handler(*shared_req, std::move(reply), std::move(open));
        } else {
          d.async_handler(*shared_req, std::move(reply));
        }
      } catch (const std::exception& e) {
        spdlog::error("core: route handler failed: {}", logging::quote(e.what()));
        once->send(internal_error());
      } catch (...) {
        spdlog::error("core: route handler failed");
        once->send(internal_error());
      }
      return;
    }

    if (d.runs_on == router::RunsOn::pool && server_->pool) {
      auto self = shared_from_this();
      auto shared_req = std::make_shared<router::Request>(std::move(req));
      bool queued = server_->pool->submit([self, shared_req, handler = std::move(d.handler)] {
        router::Response resp = run_handler(handler, *shared_req);
        asio::post(self->socket_.get_executor(),
                   [self, resp = std::move(resp)]() mutable { self->write(std::move(resp), self->keep_alive_); });
      });
      if (!queued) write(internal_error(), false);
      return;
    }
    write(run_handler(d.handler, req), keep_alive_);
  }

  static router::Response internal_error() {
    return router::Response::json_text(500, "{\"detail\":\"internal error\"}");
  }

  static router::Response run_handler(const router::Handler& h, router::Request& req) {
    try {
      return h(req);
    } catch (const std::exception& e) {
      spdlog::error("core: route handler failed: {}", logging::quote(e.what()));
    } catch (...) {
      spdlog::error("core: route handler failed");
    }
    return internal_error();
  }

  // The head is written into a buffer the session keeps, and the body goes
  // out from the response itself (a kept reply is shared, never copied).
  void write(router::Response resp, bool keep_alive) {
    keep_alive = keep_alive && !server_->stopping.load();
    out_head_.clear();
    out_head_ += "HTTP/1.1 ";
    out_head_ += std::to_string(resp.status);
    out_head_ += ' ';
    const auto reason = http::obsolete_reason(static_cast<http::status>(resp.status));
    out_head_.append(reason.data(), reason.size());
    out_head_ += "\r\n";
    auto field = [this](std::string_view k, std::string_view v) {
      out_head_ += k;
      out_head_ += ": ";
      out_head_ += v;
      out_head_ += "\r\n";
    };
    if (!resp.content_type.empty()) field("Content-Type", resp.content_type);
    for (auto& [k, v] : resp.headers) field(k, v);
    out_body_ = std::move(resp.body);
    out_shared_ = std::move(resp.shared_body);
    const std::string_view body = out_shared_ ? std::string_view(*out_shared_) : std::string_view(out_body_);
    field("Content-Length", std::to_string(body.size()));
    if (!keep_alive) field("Connection", "close");
    out_head_ += "\r\n";
    std::array<asio::const_buffer, 2> bufs{asio::buffer(out_head_),
                                           head_ ? asio::const_buffer() : asio::buffer(body.data(), body.size())};
    const bool close_after = !keep_alive;
    asio::async_write(socket_, bufs, [self = shared_from_this(), close_after](beast::error_code ec, std::size_t) {
      self->out_shared_.reset();
      if (!ec) self->answered();
      if (ec || close_after) return self->close();
      self->read_header();
    });
  }

  // The answer of an async route, sent at most once from any thread; a
  // route that drops its reply function without answering gets 500, never
  // a silent success or a hung connection.
  class ReplyOnce {
   public:
    explicit ReplyOnce(std::shared_ptr<Session> s) : session_(std::move(s)) {}
    ~ReplyOnce() {
      if (!sent_.exchange(true)) post(internal_error());
    }
    void send(router::Response r) {
      if (sent_.exchange(true)) return;
      post(std::move(r));
    }
    // Opens the streamed answer instead; none when an answer was already
    // given.
    std::shared_ptr<router::Stream> open(router::StreamHead head) {
      if (sent_.exchange(true)) return nullptr;
      auto self = session_;
      asio::post(self->socket_.get_executor(),
                 [self, head = std::move(head)]() mutable { self->stream_begin(std::move(head)); });
      return std::make_shared<SessionStream>(session_);
    }

   private:
    void post(router::Response r) {
      auto self = session_;
      asio::post(self->socket_.get_executor(),
                 [self, r = std::move(r)]() mutable { self->write(std::move(r), self->keep_alive_); });
    }
    std::shared_ptr<Session> session_;
    std::atomic<bool> sent_{false};
  };

  // ---- streamed answers (chunked transfer encoding), on the session's strand

  // The handle an async route writes its stream through.
  class SessionStream final : public router::Stream {
   public:
    explicit SessionStream(std::shared_ptr<Session> s) : session_(std::move(s)) {}
    ~SessionStream() override { end(); }
    void write(std::string data) override {
      if (data.empty() || ended_.load()) return;
      auto self = session_;
      asio::post(self->socket_.get_executor(),
                 [self, c = chunk(data)]() mutable { self->stream_send(std::move(c), false); });
    }
    void end() override {
      if (ended_.exchange(true)) return;
      auto self = session_;
      asio::post(self->socket_.get_executor(), [self] { self->stream_send("0\r\n\r\n", true); });
    }

   private:
    std::shared_ptr<Session> session_;
    std::atomic<bool> ended_{false};
  };

  static std::string chunk(std::string_view data) {
    char size[20];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out(size, static_cast<std::size_t>(n));
    out.append(data);
    out += "\r\n";
    return out;
  }

  void stream_begin(router::StreamHead head) {
    streaming_ = true;
    stream_last_ = false;
    const bool keep = keep_alive_ && !server_->stopping.load();
    keep_alive_ = keep;
    std::string h = "HTTP/1.1 " + std::to_string(head.status) + " " +
                    std::string(sv(http::obsolete_reason(static_cast<http::status>(head.status)))) + "\r\n";
    if (!head.content_type.empty()) h += "Content-Type: " + head.content_type + "\r\n";
    for (const auto& [k, v] : head.headers) h += k + ": " + v + "\r\n";
    h += "Transfer-Encoding: chunked\r\n";
    h += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out_q_.push_back(std::move(h));
    if (head.keepalive_every.count() > 0 && !head.keepalive.empty()) {
      keepalive_chunk_ = chunk(head.keepalive);
      keepalive_every_ = head.keepalive_every;
      timer_.emplace(socket_.get_executor());
      arm_keepalive();
    }
    // Writes and the end the handler already queued behind this step go out
    // with the head in one gathered write.
    pump_pending_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->pump_pending_ = false;
      self->pump();
    });
  }

  void arm_keepalive() {
    timer_->expires_after(keepalive_every_);
    timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->streaming_ || self->stream_last_) return;
      self->stream_send(self->keepalive_chunk_, false);
      self->arm_keepalive();
    });
  }

  void stream_send(std::string data, bool last) {
    if (!streaming_ || stream_last_) return;
    if (last) stream_last_ = true;
    out_q_.push_back(std::move(data));
    if (!pump_pending_) pump();
  }

  void pump() {
    if (writing_) return;
    if (out_q_.empty()) {
      if (stream_last_) stream_done(true);
      return;
    }
    writing_ = true;
    std::vector<asio::const_buffer> bufs;
    for (const auto& b : out_q_) bufs.push_back(asio::buffer(b));
    const std::size_t taken = out_q_.size();
    asio::async_write(socket_, bufs, [self = shared_from_this(), taken](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->stream_done(false);
      for (std::size_t i = 0; i < taken && !self->out_q_.empty(); ++i) self->out_q_.pop_front();
      self->pump();
    });
  }

  void stream_done(bool ok) {
    if (!streaming_) return;
    streaming_ = false;
    stream_last_ = true;
    out_q_.clear();
    if (timer_) timer_->cancel();
    if (ok) answered();
    if (ok && keep_alive_ && !server_->stopping.load()) return read_header();
    close();
  }

  // ---- the client's presence while an async or streamed answer is pending

  // Reads from the client while the answer is pending: the end of its
  // input or a failure means it went away. Bytes it already sent (a next
  // request) are kept in the buffer for the next read, up to a limit past
  // which the watch stops.
  void watch_peer() {
    if (watching_ || !peer_ || buffer_.size() >= kWatchBuffered) return;
    watching_ = true;
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->on_watch(ec, n);
    });
  }

  void on_watch(beast::error_code ec, std::size_t n) {
    watching_ = false;
    if (!ec) buffer_.commit(n);
    if (resume_read_) {
      resume_read_ = false;
      return read_header();
    }
    if (!ec) return watch_peer();
    if (ec == asio::error::operation_aborted) return;
    peer_gone();
  }

  // The client left before its answer was complete: no keep-alive, and the
  // route hears of it.
  void peer_gone() {
    keep_alive_ = false;
    if (auto p = std::move(peer_)) p->mark_gone();
  }

  // The pending answer went out whole.
  void answered() {
    if (auto p = std::move(peer_)) p->mark_answered();
  }

  void close() {
    peer_gone();
    disarm_deadline();
    awaiting_header_ = false;
    busy_ = false;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  // ---- time limits

  // The wait for a header: short for a new connection, longer for a kept
  // one between requests.
  void await_header() {
    evicted_ = false;
    awaiting_header_ = true;
    arm_deadline(served_ ? kKeptIdleTime : kHeaderTime);
  }

  void header_taken() {
    awaiting_header_ = false;
    served_ = true;
    disarm_deadline();
  }

  void arm_deadline(std::chrono::milliseconds limit) {
    if (!deadline_) deadline_.emplace(socket_.get_executor());
    const std::uint64_t gen = ++deadline_gen_;
    deadline_->expires_after(limit);
    deadline_->async_wait([self = shared_from_this(), gen](beast::error_code ec) {
      if (ec || gen != self->deadline_gen_) return;
      self->close();
    });
  }

  void disarm_deadline() {
    ++deadline_gen_;
    if (deadline_) deadline_->cancel();
  }

  std::optional<asio::steady_timer> deadline_;
  std::uint64_t deadline_gen_ = 0;
  std::atomic<bool> awaiting_header_{false};
  std::atomic<bool> evicted_{false};
  bool served_ = false;

  tcp::socket socket_;
  std::shared_ptr<Server::Impl> server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The answer being written: its head and owned or shared body.
  std::string out_head_;
  std::string out_body_;
  std::shared_ptr<const std::string> out_shared_;
  bool keep_alive_ = true;
  bool busy_ = false;
  bool head_ = false;
  // Streamed answer state.
  bool streaming_ = false;
  bool stream_last_ = false;
  bool writing_ = false;
  bool pump_pending_ = false;
  // The client watch of a pending answer.
  static constexpr std::size_t kWatchBuffered = 64 * 1024;
  std::shared_ptr<router::PeerWatch> peer_;
  bool watching_ = false;
  bool resume_read_ = false;
  std::deque<std::string> out_q_;
  std::optional<asio::steady_timer> timer_;
  std::string keepalive_chunk_;
  std::chrono::milliseconds keepalive_every_{0};
};

void Server::Impl::add(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu);
  sessions.insert(s.get());
  weak_sessions.push_back(s);
  // Drop expired entries now and then so the list stays short.
  if (weak_sessions.size() > 64 && weak_sessions.size() > 2 * sessions.size()) {
    std::vector<std::weak_ptr<Session>> live;
    for (auto& w : weak_sessions)
      if (!w.expired()) live.push_back(w);
    weak_sessions.swap(live);
  }
}

void Server::Impl::remove(Session* s) {
  {
    std::lock_guard lock(mu);
    sessions.erase(s);
  }
  cv.notify_all();
}

std::size_t connection_cap(std::uint64_t descriptor_limit) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(descriptor_limit / 2, 16, 4096));
}

bool Server::Impl::admit() {
  std::size_t open = 0;
  {
    std::lock_guard lock(mu);
    open = sessions.size();
  }
  return open < cap || make_room();
}

// Closes the oldest connection still waiting for a header.
bool Server::Impl::make_room() {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu);
    for (auto& w : weak_sessions)
      if (auto sp = w.lock()) live.push_back(std::move(sp));
  }
  for (auto& sp : live)
    if (sp->evict()) return true;
  return false;
}

// Takes a pending connection with the reserve descriptor and closes it, so
// that a process out of descriptors still clears its backlog.
void Server::Impl::shed_pending() {
  if (reserve_fd >= 0) {
    ::close(reserve_fd);
    reserve_fd = -1;
  }
  pollfd p{acceptor.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, 0) == 1) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A failed accept: room is made when descriptors ran out, the failure is
// reported at most once per interval, and the next accept waits a little
// longer each time (up to a second) instead of spinning.
void Server::Impl::accept_failed(const beast::error_code& ec) {
  if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
    make_room();
    shed_pending();
  }
  ++unreported_failures;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_warn >= std::chrono::seconds(10)) {
    spdlog::warn("core: accept failed: {} ({} failures since the last report)", ec.message(), unreported_failures);
    last_warn = now;
    unreported_failures = 0;
  }
  backoff_delay = std::clamp(backoff_delay * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  if (!backoff) backoff.emplace(acceptor.get_executor());
  backoff->expires_after(backoff_delay);
  backoff->async_wait([self = shared_from_this()](beast::error_code wait_ec) {
    if (wait_ec || self->stopping.load()) return;
    self->do_accept();
  });
}

void Server::Impl::do_accept() {
  acceptor.async_accept(asio::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || self->stopping.load()) return;
      return self->accept_failed(ec);
    }
    self->backoff_delay = std::chrono::milliseconds(0);
    if (!self->stopping.load() && !self->admit()) {
      // Every connection is busy: refuse this one with a quick close.
      beast::error_code close_ec;
      socket.close(close_ec);
    } else if (!self->stopping.load()) {
      // Answers go out at once rather than wait for the client's ACK.
      beast::error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      auto session = std::make_shared<Session>(std::move(socket), self);
      self->add(session);
      session->start();
    }
    if (!self->stopping.load()) self->do_accept();
  });
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  if (impl_ && !impl_->stopping.load()) {
    impl_->stopping.store(true);
    asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
      beast::error_code ec;
      impl->acceptor.close(ec);
      if (impl->backoff) impl->backoff->cancel();
    });
  }
}

tl::expected<std::unique_ptr<Server>, std::string> Server::bind(asio::io_context& io, std::uint16_t port) {
  auto impl = std::make_shared<Impl>(io);
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(ep.protocol(), ec);
  if (ec) return tl::unexpected("open listener: " + ec.message());
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  impl->acceptor.bind(ep, ec);
  if (ec) return tl::unexpected("bind 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected("listen: " + ec.message());
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return tl::unexpected("read bound address: " + ec.message());
  impl->port = local.port();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }

void Server::serve(std::shared_ptr<const router::Router> router, blocking_pool::BlockingPool* pool) {
  impl_->router = std::move(router);
  impl_->pool = pool;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) impl_->cap = connection_cap(lim.rlim_cur);
  impl_->reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] { impl->do_accept(); });
}

void Server::shutdown_and_wait() {
  if (impl_->stopping.exchange(true)) {
    // Already stopping: still wait for the connections to go.
  } else {
    asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
      beast::error_code ec;
      impl->acceptor.close(ec);
      if (impl->backoff) impl->backoff->cancel();
    });
  }
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& w : impl_->weak_sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->stop();
  live.clear();
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->sessions.empty(); });
}

std::size_t Server::open_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sessions.size();
}

}  // namespace core::http_server
