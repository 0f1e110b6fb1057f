#include <pthread.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/engines/engine_catalog.hpp"
#include "util/http.hpp"
#include "util/utf8.hpp"

namespace core::engine_catalog {

std::atomic<bool> REFRESH_RUNNING{false};

namespace {

constexpr std::string_view kOfficialRegistry = "https://cdn.agentclientprotocol.com/registry/v1/latest/registry.json";
constexpr std::size_t kBodyLimit = 4'194'304;
constexpr std::uint64_t kDueSeconds = 86'400;

std::optional<std::uint64_t> now_seconds() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// https anywhere; plain http only to this machine.
std::optional<std::string> refuse_address(std::string_view url) {
  if (url.substr(0, 8) == "https://") return std::nullopt;
  if (url.substr(0, 7) == "http://") {
    std::string_view rest = url.substr(7);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (host.substr(0, 1) == "[") {
      host = host.substr(0, host.find(']') + 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
      host = host.substr(0, colon);
    }
    if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return std::nullopt;
  }
  return fmt::format("registry address must use https: {}", url);
}

// Visible ASCII, spaces and tabs only; otherwise the header counts as absent.
std::optional<std::string> header_value(const util::http::Reply& reply, std::string_view name) {
  for (const auto& [k, v] : reply.headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size(); ++i) {
      char a = k[i], b = name[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (a != b) same = false;
    }
    if (!same) continue;
    for (unsigned char c : v)
      if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

RegistryRefreshOutcome retained(std::string message) {
  return RegistryRefreshOutcome{RegistryRefreshOutcome::RetainedPrevious{std::move(message)}};
}

long limit_ms(const char* name, long fallback) {
  auto v = env_text(name);
  if (!v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  return end && *end == 0 && n > 0 ? n : fallback;
}

}  // namespace

std::string registry_document_url() {
  if (auto v = env_text("WENDRIX_ACP_REGISTRY_URL")) return *v;
  return std::string(kOfficialRegistry);
}

RegistryRefreshOutcome refresh_registry(const EngineCatalogPaths& paths) {
  const std::uint64_t now = now_seconds().value_or(0);
  RegistryCacheMetadata meta = read_registry_metadata(paths.registry_metadata);
  meta.checked_at_unix_seconds = now;
  (void)write_registry_metadata(paths.registry_metadata, meta);

  const std::string url = registry_document_url();
  if (auto refused = refuse_address(url)) return retained(*refused);

  util::http::Call call;
  call.method = "GET";
  call.url = url;
  call.allow_https = true;
  // A registry that never answers must not hold the refresh flag for good.
  call.connect_timeout = std::chrono::milliseconds(limit_ms("WENDRIX_ACP_REGISTRY_CONNECT_TIMEOUT_MS", 10'000));
  call.timeout = std::chrono::milliseconds(limit_ms("WENDRIX_ACP_REGISTRY_TIMEOUT_MS", 60'000));
  call.max_body = kBodyLimit;
  if (meta.etag) call.headers.push_back("If-None-Match: " + *meta.etag);
  if (meta.last_modified) call.headers.push_back("If-Modified-Since: " + *meta.last_modified);

  auto reply = util::http::perform(call);
  if (!reply) return retained(reply.error());
  const auto etag = header_value(*reply, "etag");
  const auto last_modified = header_value(*reply, "last-modified");

  if (reply->status == 200) {
    if (reply->body_over_limit) return retained("registry response exceeds the 4 MiB safety limit");
    if (reply->body_error) return retained(*reply->body_error);
    if (!util::utf8::valid(reply->body)) return retained("registry response is not valid UTF-8");
    auto snapshot = parse_registry_snapshot(reply->body);
    if (!snapshot) return retained(snapshot.error().message);
    if (auto w = atomic_write(paths.registry_cache, reply->body); !w) return retained(w.error().message);
    meta.fetched_at_unix_seconds = now;
    meta.etag = etag;
    meta.last_modified = last_modified;
    if (auto w = write_registry_metadata(paths.registry_metadata, meta); !w) return retained(w.error().message);
    return RegistryRefreshOutcome{
        RegistryRefreshOutcome::Updated{snapshot->version, snapshot->definitions.size()}};
  }
  if (reply->status == 304) {
    if (etag) meta.etag = etag;
    if (last_modified) meta.last_modified = last_modified;
    if (auto w = write_registry_metadata(paths.registry_metadata, meta); !w) return retained(w.error().message);
    return RegistryRefreshOutcome{RegistryRefreshOutcome::NotModified{}};
  }
  return retained(fmt::format("registry returned HTTP {}", reply->status));
}

bool registry_refresh_due(const RegistryCacheMetadata& metadata, std::optional<std::uint64_t> now) {
  if (!metadata.checked_at_unix_seconds) return true;
  if (!now) return false;
  const std::uint64_t checked = *metadata.checked_at_unix_seconds;
  return (*now > checked ? *now - checked : 0) >= kDueSeconds;
}

std::optional<std::thread> spawn_registry_refresh_if_due(EngineCatalogPaths paths) {
  return spawn_registry_refresh_if_due_at(std::move(paths), now_seconds());
}

std::optional<std::thread> spawn_registry_refresh_if_due_at(EngineCatalogPaths paths,
                                                            std::optional<std::uint64_t> now) {
  if (!registry_refresh_due(read_registry_metadata(paths.registry_metadata), now)) return std::nullopt;
  bool expected = false;
  if (!REFRESH_RUNNING.compare_exchange_strong(expected, true)) return std::nullopt;
  try {
    return std::thread([paths = std::move(paths)] {
      pthread_setname_np(pthread_self(), "registry-fetch");
      struct Release {
        ~Release() { REFRESH_RUNNING.store(false); }
      } release;
      try {
        (void)refresh_registry(paths);
      } catch (...) {
      }
    });
  } catch (...) {
    // The thread never started: nobody else would release the flag.
    REFRESH_RUNNING.store(false);
    return std::nullopt;
  }
}

}  // namespace core::engine_catalog
