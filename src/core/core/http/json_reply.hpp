#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "core/http/router.hpp"

// Shared JSON replies and the request body reader of the core's routes.
namespace core::json_reply {

// Compact JSON reply with the content type "application/json".
router::Response json(unsigned status, const nlohmann::ordered_json& body);

// {"detail": message} with the status.
router::Response detail(unsigned status, std::string_view message);

// Parses JSON from outside, or says shortly why not (never quoting the
// text): nesting deeper than the one depth limit, a number no double can
// hold, or a syntax fault.
tl::expected<nlohmann::ordered_json, std::string> parse_outside(std::string_view body);

// Reads a request body as a JSON object: an empty body and JSON that is not
// an object give {}; bytes that are not JSON at all are refused with 400 and
// a message that says so (rather than silently becoming {}, which would let
// a garbled request clear a board or settings).
tl::expected<nlohmann::ordered_json, router::Response> parse_object(std::string_view body);

}  // namespace core::json_reply
