#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

// The one blocking HTTP transport to our own loopback servers (the `wx` shim
// and the window's core client): no proxy, no redirects, http only, a 2 s
// connect limit and an overall limit per call. Secrets go in headers only.
namespace util::http {

// The largest reply body the window's client reads.
inline constexpr std::size_t kReplyLimit = 10'485'760;

struct Reply {
  long status = 0;
  std::string body;
  // Set when the status line arrived but the body could not be read whole
  // (over the limit, cut off, out of time); the body is then incomplete.
  std::optional<std::string> body_error;
  bool body_over_limit = false;  // the body passed `max_body`
  // Response header lines of the final answer, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Call {
  std::string method;                // GET, POST, PATCH, PUT or DELETE
  std::string url;                   // base address + path (+ query); never holds a secret
  std::vector<std::string> headers;  // "Name: value" lines
  // Sent as the request body; a POST without one sends an empty body.
  std::optional<std::string> body;
  std::string content_type;  // Content-Type of the body; empty: none
  std::chrono::milliseconds timeout{30000};  // the whole call
  std::chrono::milliseconds connect_timeout{2000};
  std::size_t max_body = 0;  // 0: no limit
  // Also allows https (certificates verified) for outside peers.
  bool allow_https = false;

  // What a streamed download needs; the defaults keep the calls above as
  // they are.
  // Called once the final answer's status and headers are in, before any of
  // its body; false stops the transfer.
  std::function<bool(long status, const std::vector<std::pair<std::string, std::string>>& headers)> on_head;
  // Takes the body chunk by chunk in place of Reply::body (max_body is not
  // applied); false stops the transfer.
  std::function<bool(std::string_view chunk)> on_body;
  // Redirects followed, at most this many; each target must pass
  // https_or_loopback and an https address never leads to plain http.
  long max_redirects = 0;
  // Fails when no byte has arrived for this long; 0: never.
  std::chrono::seconds stall_limit{0};
  std::size_t buffer_size = 0;  // the largest chunk; 0: the client's own
};

// https anywhere; plain http only to this machine (127.0.0.1, localhost,
// [::1]).
bool https_or_loopback(std::string_view url);

// Every status comes back as a reply; the error is the client library's
// text when no reply arrived (refused, unreachable, out of time). A timeout
// of 0 sets no overall limit. A transfer stopped by on_head or on_body comes
// back as a reply with body_error set.
tl::expected<Reply, std::string> perform(const Call& call);

// Percent-encodes everything but the unreserved characters, so the result
// is one query component or one path segment whatever the input holds.
std::string encode_component(std::string_view s);

}  // namespace util::http
