// The loopback HTTP transport and router, exercised through real sockets.
#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "core/http/blocking_pool.hpp"
#include "core/http/http_server.hpp"
#include "core/http/loopback_guard.hpp"
#include "support/http_client.hpp"

namespace {

using core::router::Request;
using core::router::Response;
using core::router::RunsOn;
using test_support::http::Client;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::move(*core::http_server::Server::bind(io_, 0));
    auto r = std::make_shared<core::router::Router>();
    std::uint16_t port = server_->port();
    r->use(core::loopback_guard::middleware([port] { return port; }));
    r->add("GET", "/health", [](Request&) { return Response::text(200, "ok"); });
    r->add("GET", "/items/{id}", [](Request& q) { return Response::text(200, "item:" + q.param("id")); });
    r->add("POST", "/items/{id}", [](Request& q) { return Response::text(200, "body:" + q.body); }, RunsOn::pool);
    r->add("POST", "/items/batch", [](Request&) { return Response::text(200, "batch"); });
    r->add("GET", "/boom", [](Request&) -> Response { throw std::runtime_error("boom"); }, RunsOn::pool);
    r->add("GET", "/slow", [this](Request&) {
      slow_started_ = true;
      while (!release_slow_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Response::text(200, "slow done");
    }, RunsOn::pool);
    // Async routes: answered later from another thread, or dropped unanswered.
    r->add_async("GET", "/later", [this](Request& q, core::router::ReplyFn reply) {
      std::lock_guard lock(later_mu_);
      later_.emplace_back([reply, id = q.query] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reply(Response::text(200, "later:" + id));
        reply(Response::text(200, "twice"));
      });
    });
    r->add_async("GET", "/dropped", [](Request&, core::router::ReplyFn) {});
    // A kept reply, shared by every answer rather than copied into it.
    r->add("GET", "/kept", [this](Request&) { return Response::json_shared(200, kept_); });
    // A streamed answer: head at once, keep-alives while it waits, one
    // event later from another thread, then the end.
    r->add_streamed("POST", "/stream", [this](Request& q, core::router::ReplyFn reply, core::router::OpenStreamFn open) {
      if (q.body == "plain") return reply(Response::text(200, "plain"));
      core::router::StreamHead head;
      head.content_type = "text/event-stream";
      head.headers.emplace_back("Cache-Control", "no-cache");
      head.keepalive_every = std::chrono::milliseconds(40);
      head.keepalive = ": keep-alive\n\n";
      auto stream = open(std::move(head));
      EXPECT_EQ(open(core::router::StreamHead{}), nullptr);
      std::lock_guard lock(later_mu_);
      later_.emplace_back([stream, body = q.body] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stream->write("data: " + body + "\n\n");
        if (body != "dropped") stream->end();
      });
    });
    // A parked answer that notes whether its client went away: streamed, or
    // through the reply function; "answer" answers after 50 ms.
    r->add_streamed("POST", "/park", [this](Request& q, core::router::ReplyFn reply, core::router::OpenStreamFn open) {
      q.peer->on_gone([this] { ++gone_; });
      std::lock_guard lock(later_mu_);
      if (q.body == "answer") {
        later_.emplace_back([reply] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          reply(Response::text(200, "answered"));
        });
      } else if (q.body == "stream") {
        core::router::StreamHead head;
        head.content_type = "text/event-stream";
        parked_streams_.push_back(open(std::move(head)));
      } else {
        parked_replies_.push_back(reply);
      }
    });
    server_->serve(r, &pool_);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    client_ = std::make_unique<Client>(server_->port());
  }

  void TearDown() override {
    {
      std::lock_guard lock(later_mu_);
      for (auto& t : later_) t.join();
      parked_streams_.clear();
      parked_replies_.clear();
    }
    release_slow_ = true;
    server_->shutdown_and_wait();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.join();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  core::blocking_pool::BlockingPool pool_{2, "test-block"};
  std::unique_ptr<core::http_server::Server> server_;
  std::vector<std::thread> threads_;
  std::unique_ptr<Client> client_;
  std::atomic<bool> slow_started_{false};
  std::atomic<bool> release_slow_{false};
  std::mutex later_mu_;
  std::vector<std::thread> later_;
  std::atomic<int> gone_{0};
  std::shared_ptr<const std::string> kept_ =
      std::make_shared<const std::string>("{\"kept\":\"" + std::string(200000, 'k') + "\"}");
  std::vector<std::shared_ptr<core::router::Stream>> parked_streams_;
  std::vector<core::router::ReplyFn> parked_replies_;

  // A POST of 'body' to /park as raw bytes.
  std::string park_request(const std::string& body) const {
    return "POST /park HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }
  bool gone_within(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (gone_ == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return gone_ > 0;
  }
};

TEST_F(TransportTest, RoutesParamsAndStatuses) {
  auto r = client_->get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(client_->get("/items/a%20b").body, "item:a b");
  // Literal segments win over parameters; the static path has no GET.
  EXPECT_EQ(client_->post("/items/batch", "{}").body, "batch");
  EXPECT_EQ(client_->get("/items/batch").status, 405);
  auto nf = client_->get("/nope");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "");
  EXPECT_EQ(client_->get("/health/").status, 404);
  EXPECT_EQ(client_->request("PUT", "/health").status, 405);
  EXPECT_EQ(client_->get("/items/%ff").status, 400);
  EXPECT_EQ(client_->get("/items/%zz").status, 400);
  auto head = client_->request("HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(TransportTest, PoolHandlersAndFailures) {
  EXPECT_EQ(client_->post("/items/x", "{\"a\":1}").body, "body:{\"a\":1}");
  auto boom = client_->get("/boom");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, "{\"detail\":\"internal error\"}");
  // The server stays usable.
  EXPECT_EQ(client_->get("/health").status, 200);
}

TEST_F(TransportTest, BodyLimit) {
  std::string big(core::http_server::kBodyLimit + 1, 'x');
  EXPECT_EQ(client_->post("/items/x", big).status, 413);
  std::string fits = "\"" + std::string(core::http_server::kBodyLimit - 2, 'y') + "\"";
  auto ok = client_->post("/items/x", fits);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), fits.size() + 5);
}

TEST_F(TransportTest, HostOriginAndContentTypeGuards) {
  std::uint16_t port = server_->port();
  EXPECT_EQ(client_->get("/health", {"Host: localhost:" + std::to_string(port)}).status, 200);
  EXPECT_EQ(client_->get("/health", {"Host: evil.example:" + std::to_string(port)}).status, 403);
  EXPECT_EQ(client_->get("/health", {"Host: 127.0.0.1:" + std::to_string(port + 1)}).status, 403);
  EXPECT_EQ(client_->get("/health", {"Host: 127.0.0.1"}).status, 403);
  EXPECT_EQ(client_->get("/health", {"Origin: https://evil.example"}).status, 403);
  EXPECT_EQ(client_->get("/health", {"Origin: null"}).status, 403);
  EXPECT_EQ(client_->get("/health", {"Origin: http://localhost:3000"}).status, 200);
  EXPECT_EQ(client_->post("/items/x", "{}", {"Content-Type: text/plain"}).status, 415);
  EXPECT_EQ(client_->post("/items/x", "{}", {"Content-Type: application/json; charset=utf-8"}).status, 200);
  // An empty body needs no content type.
  EXPECT_EQ(client_->post("/items/x", "", {"Content-Type:"}).status, 200);
}

TEST(LoopbackGuard, HostAndOriginForms) {
  using core::loopback_guard::host_ok;
  using core::loopback_guard::origin_ok;
  EXPECT_TRUE(host_ok("127.0.0.1:8080", 8080));
  EXPECT_TRUE(host_ok("LOCALHOST:8080", 8080));
  EXPECT_TRUE(host_ok("[::1]:8080", 8080));
  EXPECT_FALSE(host_ok("127.0.0.1:80800", 8080));
  EXPECT_FALSE(host_ok("127.0.0.2:8080", 8080));
  EXPECT_FALSE(host_ok("localhost.evil:8080", 8080));
  EXPECT_FALSE(host_ok("", 8080));
  EXPECT_TRUE(origin_ok("http://127.0.0.1:5173"));
  EXPECT_TRUE(origin_ok("https://localhost"));
  EXPECT_FALSE(origin_ok("http://127.0.0.1.evil.example"));
  EXPECT_FALSE(origin_ok("http://user@127.0.0.1"));
  EXPECT_FALSE(origin_ok("file://"));
}

TEST_F(TransportTest, GracefulStopFinishesRequestInFlight) {
  std::atomic<int> status{0};
  std::string body;
  std::thread t([&] {
    Client c(server_->port());
    auto r = c.get("/slow");
    body = r.body;
    status = r.status;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!slow_started_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(slow_started_);
  std::thread stopper([&] { server_->shutdown_and_wait(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release_slow_ = true;
  stopper.join();
  t.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "slow done");
  EXPECT_EQ(server_->open_connections(), 0u);
  // No new connections after the stop.
  Client late(server_->port());
  EXPECT_EQ(late.get("/health").status, 0);
}

TEST_F(TransportTest, StreamedAnswerCarriesKeepAlivesThenEnds) {
  auto r = client_->post("/stream", "one");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/event-stream");
  EXPECT_EQ(r.header("transfer-encoding"), "chunked");
  // Keep-alive comments come while the answer waits, and the event last.
  const auto event = r.body.find("data: one\n\n");
  ASSERT_NE(event, std::string::npos) << r.body;
  EXPECT_EQ(event + 11, r.body.size());
  EXPECT_EQ(r.body.rfind(": keep-alive\n\n", 0), 0u) << r.body;
  // The connection is kept for the next request; a stream the route drops
  // without ending is ended for it.
  auto dropped = client_->post("/stream", "dropped");
  EXPECT_EQ(dropped.status, 200);
  EXPECT_NE(dropped.body.find("data: dropped\n\n"), std::string::npos) << dropped.body;
  EXPECT_EQ(client_->post("/stream", "plain").body, "plain");
  EXPECT_EQ(client_->get("/health").body, "ok");
}

TEST_F(TransportTest, AsyncRoutesAnswerOnceAndNeverSilently) {
  auto r = client_->get("/later?x");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "later:x");
  // The connection stays usable after a late answer.
  EXPECT_EQ(client_->get("/health").body, "ok");
  // A route that drops its reply function answers 500, not an empty 200.
  auto dropped = client_->get("/dropped");
  EXPECT_EQ(dropped.status, 500);
  EXPECT_EQ(client_->get("/health").status, 200);
}

// A client that leaves while its answer is pending is noticed, whether the
// answer is a stream already under way or a reply not yet given.
TEST_F(TransportTest, RoutesHearWhenTheClientOfAPendingAnswerLeaves) {
  for (const std::string body : {"stream", "reply"}) {
    SCOPED_TRACE(body);
    gone_ = 0;
    test_support::http::RawConnection c(server_->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(park_request(body)));
    if (body == "stream") {
      EXPECT_NE(c.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the route has parked it
    }
    EXPECT_EQ(gone_, 0);
    c.close();
    EXPECT_TRUE(gone_within(std::chrono::seconds(10)));
  }
  EXPECT_EQ(client_->get("/health").body, "ok");
}

// An answer that goes out whole is no departure, and a request the client
// sent behind a pending one is still read and answered in turn.
TEST_F(TransportTest, AnsweredRequestsAndPipelinedOnesAreNoDeparture) {
  test_support::http::RawConnection c(server_->port());
  ASSERT_TRUE(c.connected());
  const std::string health =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n\r\n";
  ASSERT_TRUE(c.send(park_request("answer") + health));
  const std::string got = c.read_until("\r\n\r\nok");
  const auto answered = got.find("answered");
  ASSERT_NE(answered, std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nok", answered), std::string::npos) << got;
  c.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gone_, 0);
}

TEST_F(TransportTest, KeptRepliesGoOutWholeOnEveryRequestAndAreLetGo) {
  for (int i = 0; i < 3; ++i) {
    auto r = client_->get("/kept");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, *kept_);
  }
  auto head = client_->request("HEAD", "/kept");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(kept_->size()));
  EXPECT_EQ(head.body, "");
  // Pipelined on one connection: both answers whole and in order.
  test_support::http::RawConnection c(server_->port());
  ASSERT_TRUE(c.connected());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  ASSERT_TRUE(c.send("GET /kept HTTP/1.1\r\n" + host + "\r\nGET /health HTTP/1.1\r\n" + host +
                     "Connection: close\r\n\r\n"));
  const std::string got = c.read_until("\r\n\r\nok");
  const auto body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(got.compare(body + 4, kept_->size(), *kept_), 0);
  EXPECT_NE(got.find("Connection: close", body + 4 + kept_->size()), std::string::npos) << got.substr(body + 4 + kept_->size());
  c.close();
  // Once answered, no session still holds the buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(kept_.use_count(), 1);
}

}  // namespace
