#include "core/http/loopback_guard.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "util/utf8.hpp"

namespace core::loopback_guard {

namespace {

bool loopback_name(std::string_view host) {
  return host == "127.0.0.1" || util::utf8::ascii_iequals(host, "localhost") || host == "[::1]";
}

// Splits "name:port"; the port may be absent.
bool split_host_port(std::string_view v, std::string_view& name, std::optional<std::uint32_t>& port) {
  std::size_t colon;
  if (!v.empty() && v.front() == '[') {
    std::size_t close = v.find(']');
    if (close == std::string_view::npos) return false;
    name = v.substr(0, close + 1);
    if (close + 1 == v.size()) return true;
    if (v[close + 1] != ':') return false;
    colon = close + 1;
  } else {
    colon = v.rfind(':');
    if (colon == std::string_view::npos) {
      name = v;
      return true;
    }
    name = v.substr(0, colon);
  }
  std::string_view digits = v.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  std::uint32_t p = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || p > 65535) return false;
  port = p;
  return true;
}

std::string detail(std::string_view msg) {
  std::string out = "{\"detail\":\"";
  out += msg;
  out += "\"}";
  return out;
}

}  // namespace

bool host_ok(std::string_view host, std::uint16_t port) {
  std::string_view name;
  std::optional<std::uint32_t> p;
  if (!split_host_port(host, name, p)) return false;
  if (!loopback_name(name)) return false;
  return p && *p == port;
}

bool origin_ok(std::string_view origin) {
  std::string_view rest;
  if (origin.substr(0, 7) == "http://") {
    rest = origin.substr(7);
  } else if (origin.substr(0, 8) == "https://") {
    rest = origin.substr(8);
  } else {
    return false;  // includes the opaque origin "null"
  }
  if (rest.find('/') != std::string_view::npos || rest.find('@') != std::string_view::npos) return false;
  std::string_view name;
  std::optional<std::uint32_t> p;
  if (!split_host_port(rest, name, p)) return false;
  return loopback_name(name);
}

bool is_json_content_type(std::string_view value, bool json_suffix) {
  std::string_view media = value.substr(0, value.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  if (util::utf8::ascii_iequals(media, "application/json")) return true;
  if (!json_suffix) return false;
  const std::string lower = util::utf8::ascii_lower(media);
  constexpr std::string_view app = "application/", suffix = "+json";
  return lower.size() > app.size() + suffix.size() && lower.starts_with(app) && lower.ends_with(suffix) &&
         lower.find('/', app.size()) == std::string::npos;
}

router::Middleware middleware(std::function<std::uint16_t()> port, std::vector<std::string> own_body_paths) {
  return [port = std::move(port), own = std::move(own_body_paths)](
             const router::Request& req) -> std::optional<router::Response> {
    const std::string* host = req.header("host");
    if (!host || !host_ok(*host, port())) {
      return router::Response::json_text(403, detail("forbidden host"));
    }
    if (const std::string* origin = req.header("origin")) {
      if (!origin_ok(*origin)) return router::Response::json_text(403, detail("forbidden origin"));
    }
    const bool mutating =
        req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    const bool checks_own = std::find(own.begin(), own.end(), req.path) != own.end();
    if (mutating && !req.body.empty() && !checks_own) {
      const std::string* ct = req.header("content-type");
      if (!ct || !is_json_content_type(*ct)) {
        return router::Response::json_text(415, detail("request body must be JSON (Content-Type: application/json)"));
      }
    }
    return std::nullopt;
  };
}

}  // namespace core::loopback_guard
