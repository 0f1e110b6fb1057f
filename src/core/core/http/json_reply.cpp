#include "core/http/json_reply.hpp"

#include <nlohmann/json.hpp>

#include "sjson/depth.hpp"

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

tl::expected<ordered_json, std::string> parse_outside(std::string_view body) {
  if (!sjson::depth_within(body))
    return tl::unexpected("request body is nested too deeply (" + std::to_string(sjson::kMaxDepth) +
                          " levels or more)");
  try {
    return ordered_json::parse(body);
  } catch (const ordered_json::parse_error& e) {
    // Locate the fault for the client without echoing the body back.
    return tl::unexpected("request body is not valid JSON at byte " + std::to_string(e.byte));
  } catch (const ordered_json::out_of_range&) {
    return tl::unexpected(std::string("request body holds a number out of range"));
  } catch (const std::exception&) {
    return tl::unexpected(std::string("request body is not valid JSON"));
  }
}

tl::expected<ordered_json, router::Response> parse_object(std::string_view body) {
  if (body.empty()) return ordered_json::object();
  auto v = parse_outside(body);
  if (!v) return tl::unexpected(detail(400, v.error()));
  if (!v->is_object()) return ordered_json::object();
  return std::move(*v);
}

}  // namespace core::json_reply
