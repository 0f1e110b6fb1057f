#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/router.hpp"

// The safety layer in front of every loopback server we run: requests must
// name the loopback host and bound port, a browser Origin must be loopback,
// and mutating requests that carry a body must say it is JSON.
namespace core::loopback_guard {

// True when a Host header value names 127.0.0.1, localhost or [::1] with
// exactly this port.
bool host_ok(std::string_view host, std::uint16_t port);

// True when an Origin header value is a loopback origin (any port).
bool origin_ok(std::string_view origin);

// True when a Content-Type value is application/json (parameters allowed),
// or with `json_suffix` also any "application/...+json" type.
bool is_json_content_type(std::string_view value, bool json_suffix = false);

// Middleware: 403 for a foreign Host or Origin, 415 for a non-JSON body
// on POST/PUT/PATCH/DELETE. The port is read per request (it is known only
// once the listener is bound). The routes at `own_body_paths` check their
// body's type themselves and refuse it in their own words.
router::Middleware middleware(std::function<std::uint16_t()> port, std::vector<std::string> own_body_paths = {});

}  // namespace core::loopback_guard
