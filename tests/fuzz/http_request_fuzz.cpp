// The HTTP request parser as the server sets it up, then the router with
// the loopback guard over a few routes of the core's shapes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

#include "core/http/loopback_guard.hpp"
#include "core/http/router.hpp"
#include "util/utf8.hpp"

namespace http = boost::beast::http;
namespace router = core::router;

namespace {

const router::Router& the_router() {
  static const auto r = [] {
    auto r = std::make_shared<router::Router>();
    r->use(core::loopback_guard::middleware([] { return std::uint16_t{8123}; }));
    auto echo = [](router::Request& q) { return router::Response::text(200, q.path + "?" + q.query); };
    r->add("GET", "/health", echo);
    r->add("GET", "/api/workspaces/{id}", echo);
    r->add("PATCH", "/api/workspaces/{id}", echo);
    r->add("POST", "/api/agents/{id}/messages", echo);
    r->add("*", "/team/mcp/{*rest}", echo);
    return r;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(2 * 1024 * 1024);
  parser.header_limit(64 * 1024);
  boost::beast::error_code ec;
  std::size_t used = 0;
  // As a stream reads: "need more" ends the input here, since a parser may
  // only be called again with more bytes than it has seen.
  while (!parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    used += n;
    if (ec || n == 0) return 0;
  }
  if (!parser.is_done()) return 0;
  auto msg = parser.release();
  router::Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  const auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : msg)
    req.headers.emplace_back(util::utf8::ascii_lower(std::string(f.name_string())), std::string(f.value()));
  req.body = std::move(msg.body());
  router::Dispatch d = the_router().dispatch(req);
  if (!d.immediate && d.handler) (void)d.handler(req);
  return 0;
}
