#include "client/client.hpp"

#include <condition_variable>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace client {

namespace {

constexpr const char* kTokenHeader = "x-wendrix-control-token: ";
constexpr const char* kJsonType = "application/json; charset=utf-8";

util::http::Call make_call(const Endpoint& ep, const std::string& method, const std::string& path,
                           std::optional<std::string> json_body, std::chrono::milliseconds limit) {
  util::http::Call call;
  call.method = method;
  call.url = ep.base + path;
  if (!util::utf8::trim(ep.token).empty()) call.headers.push_back(kTokenHeader + ep.token);
  call.body = std::move(json_body);
  call.content_type = kJsonType;
  call.timeout = limit;
  call.max_body = util::http::kReplyLimit;
  return call;
}

// Sends one call; with default status handling a 4xx/5xx reply is a
// transport failure "http status: {n}".
tl::expected<util::http::Reply, std::string> send(const util::http::Call& call, bool default_status) {
  auto reply = util::http::perform(call);
  if (!reply) return tl::unexpected(call.method + " " + call.url + ": " + reply.error());
  if (default_status && reply->status >= 400 && reply->status <= 599)
    return tl::unexpected(call.method + " " + call.url + ": http status: " + std::to_string(reply->status));
  return reply;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The body parsed as JSON, or none.
std::optional<nlohmann::json> parse_loose(std::string_view body) {
  auto v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

struct StatePoke {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t pending = 0;
};

// Created on first use and never destroyed, so a late poke from any thread
// during exit still finds it.
StatePoke& state_poke() {
  static StatePoke* poke = new StatePoke();
  return *poke;
}

}  // namespace

std::string segment(std::string_view id) { return util::http::encode_component(id); }

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string error_detail(std::string_view body, std::uint16_t status) {
  if (auto v = parse_loose(body); v && v->is_object()) {
    auto it = v->find("detail");
    if (it != v->end() && it->is_string()) return it->get<std::string>();
  }
  return "HTTP " + std::to_string(status);
}

std::string refusal_detail(std::string_view body) {
  if (auto v = parse_loose(body); v && v->is_object()) {
    for (const char* key : {"detail", "error", "message"}) {
      auto it = v->find(key);
      if (it != v->end() && it->is_string()) return it->get<std::string>();
    }
  }
  auto trimmed = util::utf8::trim(body);
  if (!trimmed.empty()) return std::string(trimmed);
  return "The native core rejected the request";
}

namespace shape {

Result plain_read(const Endpoint& ep, const std::string& path, std::chrono::milliseconds limit,
                  const std::string& method, std::optional<std::string> json_body) {
  auto reply = send(make_call(ep, method, path, std::move(json_body), limit), true);
  if (!reply) return tl::unexpected(reply.error());
  if (reply->body_error) return tl::unexpected("read body: " + *reply->body_error);
  return std::move(reply->body);
}

tl::expected<void, std::string> plain_write(const Endpoint& ep, const std::string& method, const std::string& path,
                                            std::optional<std::string> json_body, std::chrono::milliseconds limit) {
  auto reply = send(make_call(ep, method, path, std::move(json_body), limit), true);
  if (!reply) return tl::unexpected(reply.error());
  return {};
}

Result read_back(const Endpoint& ep, const std::string& method, const std::string& path,
                 std::optional<std::string> json_body, std::chrono::milliseconds limit) {
  auto call = make_call(ep, method, path, std::move(json_body), limit);
  auto reply = send(call, false);
  if (!reply) return tl::unexpected(reply.error());
  if (reply->body_error) return tl::unexpected("read " + call.url + " response: " + *reply->body_error);
  if (!is_success(reply->status)) {
    const auto status = static_cast<unsigned>(reply->status);
    return tl::unexpected(refusal_detail(reply->body) + " (HTTP " + std::to_string(status) + " " +
                          std::string(reason_phrase(status)) + ")");
  }
  return std::move(reply->body);
}

tl::expected<util::http::Reply, std::string> any_status(const Endpoint& ep, const std::string& method,
                                                        const std::string& path, std::optional<std::string> json_body,
                                                        std::chrono::milliseconds limit) {
  return send(make_call(ep, method, path, std::move(json_body), limit), false);
}

tl::expected<util::http::Reply, std::string> guarded(const Endpoint& ep, const std::string& method,
                                                     const std::string& path, std::optional<std::string> json_body,
                                                     std::chrono::milliseconds limit) {
  if (util::utf8::trim(ep.token).empty()) return tl::unexpected(std::string("native control token is unavailable"));
  return any_status(ep, method, path, std::move(json_body), limit);
}

}  // namespace shape

void poke_state_refresh() {
  auto& p = state_poke();
  std::lock_guard lock(p.mu);
  if (p.pending != std::numeric_limits<std::uint64_t>::max()) ++p.pending;
  p.cv.notify_all();
}

void wait_state_refresh(std::chrono::milliseconds timeout) {
  auto& p = state_poke();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(p.mu);
  p.cv.wait_until(lock, deadline, [&] { return p.pending != 0; });
  p.pending = 0;
}

}  // namespace client
