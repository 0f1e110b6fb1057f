#include "util/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace util::http {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Sink {
  std::string* body;
  std::size_t max;
  bool over = false;
  const Call* call = nullptr;
  CURL* curl = nullptr;
  Headers* headers = nullptr;
  std::optional<std::string> redirect;  // the Location of a followed answer
  bool stopped = false;                 // on_head or on_body said stop
};

bool followed_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_data(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  if (sink->redirect) return len;  // a redirect's own body is dropped
  if (sink->call->on_body) {
    if (len == 0 || sink->call->on_body(std::string_view(ptr, len))) return len;
    sink->stopped = true;
    return 0;
  }
  if (sink->max != 0 && sink->body->size() + len > sink->max) {
    sink->over = true;
    return 0;  // makes the transfer fail with a write error
  }
  sink->body->append(ptr, len);
  return len;
}

// The end of one answer's headers: a redirect to follow, or the final answer.
bool on_head_end(Sink* sink) {
  long status = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return true;  // an interim answer; the real one follows
  if (sink->call->max_redirects > 0 && followed_status(status)) {
    for (const auto& [k, v] : *sink->headers) {
      if (k.size() == 8 && curl_strnequal(k.c_str(), "location", 8)) {
        sink->redirect = v;
        return true;
      }
    }
  }
  if (sink->call->on_head && !sink->call->on_head(status, *sink->headers)) {
    sink->stopped = true;
    return false;
  }
  return true;
}

std::size_t on_header(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  auto* headers = sink->headers;
  const std::size_t len = size * n;
  std::string_view line(ptr, len);
  // A new status line (after an interim answer) starts the set afresh.
  if (line.substr(0, 5) == "HTTP/") headers->clear();
  if ((line == "\r\n" || line == "\n") && (sink->call->on_head || sink->call->max_redirects > 0))
    return on_head_end(sink) ? len : 0;
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
      value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

struct UrlParts {
  std::string scheme, host;
};

std::optional<UrlParts> url_parts(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts out;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
  out.scheme = part;
  curl_free(part);
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return std::nullopt;
  out.host = part;
  curl_free(part);
  return out;
}

// A Location read against the address it came from.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string text = out;
  curl_free(out);
  return text;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool https_or_loopback(std::string_view url) {
  auto parts = url_parts(std::string(url));
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" &&
         (parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]");
}

namespace {

tl::expected<Reply, std::string> perform_once(const Call& call, const std::string& url,
                                              std::optional<std::string>& redirect) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return tl::unexpected(std::string("cannot start an HTTP client"));
  CURL* c = curl.get();
  Reply reply;
  Sink sink{&reply.body, call.max_body, false, &call, c, &reply.headers};
  curl_slist* raw_headers = nullptr;
  for (const auto& h : call.headers) raw_headers = curl_slist_append(raw_headers, h.c_str());
  const bool has_body = call.body.has_value() || call.method == "POST";
  if (has_body && !call.content_type.empty())
    raw_headers = curl_slist_append(raw_headers, ("Content-Type: " + call.content_type).c_str());
  // Keep curl from adding "Expect: 100-continue" to larger bodies.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw_headers, curl_slist_free_all);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, call.allow_https ? "http,https" : "http");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  // Redirects are followed here, one request at a time, so that each
  // target can be checked before it is asked for.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Send the path as built: an id ".." must stay one segment, not climb.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  if (call.stall_limit.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(call.stall_limit.count()));
  }
  if (call.buffer_size != 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(call.buffer_size));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  static const std::string kNoBody;
  const std::string& body = call.body ? *call.body : kNoBody;
  if (has_body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (call.method != "GET" && call.method != "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  redirect = rc == CURLE_OK ? sink.redirect : std::nullopt;
  if (rc == CURLE_OK) return reply;
  if (sink.stopped) {
    reply.body_error = "stopped by the caller";
    return reply;
  }
  if (reply.status == 0) return tl::unexpected(std::string(curl_easy_strerror(rc)));
  // The reply began but its body did not arrive whole.
  reply.body_over_limit = sink.over;
  reply.body_error = sink.over ? "the response body is larger than request limit: " + std::to_string(sink.max)
                               : std::string(curl_easy_strerror(rc));
  return reply;
}

}  // namespace

tl::expected<Reply, std::string> perform(const Call& call) {
  global_init();
  std::string url = call.url;
  for (long hops = 0;; ++hops) {
    std::optional<std::string> location;
    auto reply = perform_once(call, url, location);
    if (!reply || !location) return reply;
    if (hops >= call.max_redirects) return tl::unexpected(std::string("too many redirects"));
    auto next = resolve_location(url, *location);
    if (!next) return tl::unexpected("invalid redirect address: " + *location);
    const bool was_https = url_parts(url).value_or(UrlParts{}).scheme == "https";
    if (!https_or_loopback(*next) || (was_https && url_parts(*next).value_or(UrlParts{}).scheme != "https"))
      return tl::unexpected("refusing a redirect to a plain http address: " + *next);
    url = std::move(*next);
  }
}

std::string encode_component(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' ||
        ch == '.' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 15]);
    }
  }
  return out;
}

}  // namespace util::http
