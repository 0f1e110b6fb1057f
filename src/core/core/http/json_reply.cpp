#include "core/http/json_reply.hpp"

#include <nlohmann/json.hpp>

namespace core::json_reply {

using nlohmann::ordered_json;

router::Response json(unsigned status, const ordered_json& body) {
  return router::Response::json_text(status, body.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

router::Response detail(unsigned status, std::string_view message) {
  ordered_json body = ordered_json::object();
  body["detail"] = std::string(message);
  return json(status, body);
}

tl::expected<ordered_json, router::Response> parse_object(std::string_view body) {
  if (body.empty()) return ordered_json::object();
  ordered_json v = ordered_json::parse(body, nullptr, false);
  if (v.is_discarded()) {
    // Locate the fault for the client without echoing the body back.
    std::string where;
    try {
      (void)ordered_json::parse(body);
    } catch (const ordered_json::parse_error& e) {
      where = " at byte " + std::to_string(e.byte);
    }
    return tl::unexpected(detail(400, "request body is not valid JSON" + where));
  }
  if (!v.is_object()) return ordered_json::object();
  return v;
}

}  // namespace core::json_reply
