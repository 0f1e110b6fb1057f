#include <utility>

#include "structured/acp_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "logging.hpp"
#include "sjson/depth.hpp"

namespace structured::acp {

namespace asio = boost::asio;

namespace {

auto log() { return logging::logger("structured::acp"); }

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json error_object(const RpcError& e) {
  Json j = Json::object();
  j["code"] = e.code;
  j["message"] = e.message;
  if (!e.data.is_null()) j["data"] = e.data;
  return j;
}

}  // namespace

std::string RpcError::display() const {
  if (code == kConnectionClosed) return message;
  std::string s = fmt::format("{} (code {})", message, code);
  if (!data.is_null()) s += ": " + (data.is_string() ? data.get<std::string>() : dump(data));
  return s;
}

Json RpcError::to_json() const { return error_object(*this); }

Client::Client(asio::posix::stream_descriptor to_peer, GuardedStream from_peer, std::string name)
    : out_(std::move(to_peer)), in_(std::move(from_peer)), name_(std::move(name)) {}

Client::~Client() {
  boost::system::error_code ignored;
  out_.close(ignored);
  in_.close(ignored);
}

std::shared_ptr<Client> Client::create(asio::posix::stream_descriptor to_peer, GuardedStream from_peer,
                                       std::string name) {
  return std::shared_ptr<Client>(new Client(std::move(to_peer), std::move(from_peer), std::move(name)));
}

void Client::on_notification(std::string method, NotificationHandler handler) {
  notifications_[std::move(method)] = std::move(handler);
}

void Client::on_request(std::string method, RequestHandler handler) { requests_[std::move(method)] = std::move(handler); }

void Client::start() {
  if (started_) return;
  started_ = true;
  asio::co_spawn(out_.get_executor(), read_loop(), asio::detached);
}

asio::awaitable<void> Client::read_loop() {
  auto self = shared_from_this();
  std::string buf;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await asio::async_read_until(in_, asio::dynamic_buffer(buf, kFrameLimit + 1), '\n',
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    std::string_view line(buf.data(), n - 1);
    Json v = sjson::depth_within(line) ? Json::parse(line, nullptr, false) : Json(Json::value_t::discarded);
    buf.erase(0, n);
    if (v.is_discarded()) {
      log()->warn("ACP connection {}: unreadable line from the agent", name_);
      break;
    }
    if (v.is_array()) {
      for (const auto& m : v) {
        if (closed_) break;
        dispatch(m);
      }
    } else {
      dispatch(v);
    }
    if (closed_) break;
  }
  close();
}

void Client::dispatch(const Json& m) {
  if (!m.is_object()) return;
  auto method = m.find("method");
  if (method != m.end() && method->is_string()) {
    const std::string& name = method->get_ref<const std::string&>();
    static const Json kNoParams;
    auto p = m.find("params");
    const Json& params = p == m.end() ? kNoParams : *p;
    auto id = m.find("id");
    if (id == m.end()) {
      auto h = notifications_.find(name);
      if (h == notifications_.end()) return;
      try {
        h->second(params);
      } catch (const std::exception& e) {
        log()->warn("ACP connection {}: handler of {} failed: {}", name_, logging::quote(name), e.what());
      }
      return;
    }
    RpcResult answer;
    auto h = requests_.find(name);
    if (h == requests_.end()) {
      answer = tl::unexpected(RpcError{RpcError::kMethodNotFound, "Method not found", Json(name)});
    } else {
      try {
        answer = h->second(params);
      } catch (const std::exception& e) {
        answer = tl::unexpected(RpcError{RpcError::kInternalError, "Internal error", Json(e.what())});
      }
    }
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = *id;
    if (answer) {
      reply["result"] = std::move(*answer);
    } else {
      reply["error"] = error_object(answer.error());
    }
    send(reply);
    return;
  }
  auto id = m.find("id");
  if (id == m.end() || !id->is_number_integer()) return;
  auto it = pending_.find(id->get<std::int64_t>());
  if (it == pending_.end()) {
    log()->debug("ACP connection {}: answer to an unknown request", name_);
    return;
  }
  AnswerCallback done = std::move(it->second);
  pending_.erase(it);
  RpcResult result;
  if (auto e = m.find("error"); e != m.end()) {
    RpcError err;
    if (e->is_object()) {
      if (auto c = e->find("code"); c != e->end() && c->is_number_integer()) {
        auto code = c->get<std::int64_t>();
        if (code >= INT32_MIN && code <= INT32_MAX) err.code = static_cast<int>(code);
      }
      if (auto msg = e->find("message"); msg != e->end() && msg->is_string()) err.message = msg->get<std::string>();
      if (auto d = e->find("data"); d != e->end()) err.data = *d;
    }
    result = tl::unexpected(std::move(err));
  } else {
    result = m.at("result");
  }
  done(std::move(result));
}

void Client::request(const std::string& method, Json params, AnswerCallback done) {
  if (closed_) {
    done(tl::unexpected(RpcError{RpcError::kConnectionClosed, "the agent closed the connection", Json()}));
    return;
  }
  const std::int64_t id = next_id_++;
  pending_.emplace(id, std::move(done));
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["method"] = method;
  if (!params.is_null()) m["params"] = std::move(params);
  send(m);
}

asio::awaitable<RpcResult> Client::call(const std::string& method, Json params) {
  auto self = shared_from_this();
  auto timer = std::make_shared<asio::steady_timer>(out_.get_executor(), asio::steady_timer::time_point::max());
  auto slot = std::make_shared<std::optional<RpcResult>>();
  request(method, std::move(params), [timer, slot](RpcResult r) {
    *slot = std::move(r);
    timer->cancel();
  });
  if (!*slot) {
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!*slot) co_return tl::unexpected(RpcError{RpcError::kConnectionClosed, "the agent closed the connection", Json()});
  co_return std::move(**slot);
}

void Client::notify(const std::string& method, Json params) {
  if (closed_) return;
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = method;
  if (!params.is_null()) m["params"] = std::move(params);
  send(m);
}

void Client::send(const Json& message) {
  if (closed_) return;
  queue_.push_back(dump(message) + "\n");
  pump_writes();
}

void Client::pump_writes() {
  if (writing_ || queue_.empty() || closed_) return;
  writing_ = true;
  auto self = shared_from_this();
  asio::async_write(out_, asio::buffer(queue_.front()), [self](boost::system::error_code ec, std::size_t) {
    self->writing_ = false;
    if (ec) {
      self->close();
      return;
    }
    self->queue_.pop_front();
    self->pump_writes();
  });
}

void Client::fail_pending() {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, done] : pending) done(tl::unexpected(RpcError{RpcError::kConnectionClosed, "the agent closed the connection", Json()}));
}

void Client::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  out_.close(ignored);
  in_.close(ignored);
  fail_pending();
}

}  // namespace structured::acp
