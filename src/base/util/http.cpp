#include "util/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace util::http {

namespace {

struct Sink {
  std::string* body;
  std::size_t max;
  bool over = false;
};

std::size_t on_data(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  if (sink->max != 0 && sink->body->size() + len > sink->max) {
    sink->over = true;
    return 0;  // makes the transfer fail with a write error
  }
  sink->body->append(ptr, len);
  return len;
}

std::size_t on_header(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::size_t len = size * n;
  std::string_view line(ptr, len);
  // A new status line (after an interim answer) starts the set afresh.
  if (line.substr(0, 5) == "HTTP/") headers->clear();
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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

tl::expected<Reply, std::string> perform(const Call& call) {
  global_init();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return tl::unexpected(std::string("cannot start an HTTP client"));
  CURL* c = curl.get();
  Reply reply;
  Sink sink{&reply.body, call.max_body};
  curl_slist* raw_headers = nullptr;
  for (const auto& h : call.headers) raw_headers = curl_slist_append(raw_headers, h.c_str());
  const bool has_body = call.body.has_value() || call.method == "POST";
  if (has_body && !call.content_type.empty())
    raw_headers = curl_slist_append(raw_headers, ("Content-Type: " + call.content_type).c_str());
  // Keep curl from adding "Expect: 100-continue" to larger bodies.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw_headers, curl_slist_free_all);

  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, call.allow_https ? "http,https" : "http");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Send the path as built: an id ".." must stay one segment, not climb.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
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
  if (rc == CURLE_OK) return reply;
  if (reply.status == 0) return tl::unexpected(std::string(curl_easy_strerror(rc)));
  // The reply began but its body did not arrive whole.
  reply.body_over_limit = sink.over;
  reply.body_error = sink.over ? "the response body is larger than request limit: " + std::to_string(sink.max)
                               : std::string(curl_easy_strerror(rc));
  return reply;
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
