#pragma once

#include <chrono>
#include <string>

#include <tl/expected.hpp>

// The shim's one way out: a blocking HTTP call to the core on the loopback
// interface, with the agent token in the "Authorization" header.
namespace shim::http {

struct Reply {
  long status = 0;
  std::string body;
};

struct Call {
  std::string method;  // "GET" or "POST"
  std::string url;     // base address + path (+ query); never holds the token
  std::string token;   // sent as "Authorization: Bearer ..."; empty: none
  std::string body;    // POST body, sent as application/json
  std::chrono::milliseconds timeout{30000};  // the whole call
  std::chrono::milliseconds connect_timeout{2000};
};

// An error text when the core could not be reached or the call timed out.
tl::expected<Reply, std::string> perform(const Call& call);

// Percent-encodes a query component.
std::string encode_component(std::string_view s);

}  // namespace shim::http
