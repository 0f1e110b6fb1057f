// The verified download: one artifact over HTTP into a file, proved by its
// status, its size and its SHA-256 before anything else touches it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/engines/engine_install.hpp"
#include "util/http.hpp"

namespace core::engine_install {

namespace {

constexpr std::string_view kTooLarge = "registry artifact exceeds the 512 MiB download limit";

tl::unexpected<InstallError> fail(InstallErrorCode code, std::string message) {
  return tl::unexpected(InstallError{code, std::move(message)});
}

// An announced length: visible ASCII, an optional "+", decimal digits.
std::optional<std::uint64_t> content_length(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [k, v] : headers) {
    if (k.size() != 14) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(k[i])) != "content-length"[i]) same = false;
    if (!same) continue;
    std::string_view s = v;
    for (unsigned char c : s)
      if (c < 0x21 || c > 0x7e) return std::nullopt;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
      n = n * 10 + d;
    }
    return n;
  }
  return std::nullopt;
}

bool sha256_form(std::string_view s) {
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!std::isxdigit(c)) return false;
  return true;
}

// Examines every byte whatever the first difference; the length difference
// is folded in.
bool same_digest(std::string_view a, std::string_view b) {
  unsigned acc = a.size() == b.size() ? 0u : 1u;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    acc |= static_cast<unsigned>(x ^ y);
  }
  return acc == 0;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string hex_lower(const unsigned char (&digest)[32]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

tl::expected<std::uint64_t, InstallError> download_and_verify_reporting(
    const std::string& url, const std::filesystem::path& dest, std::string_view expected_sha256,
    std::optional<std::uint64_t> max_bytes, const std::function<void(std::uint64_t)>& progress) {
  if (!util::http::https_or_loopback(url))
    return fail(InstallErrorCode::Io, "registry artifact address must use https: " + url);
  const std::uint64_t ceiling = max_bytes && *max_bytes < kDownloadLimit ? *max_bytes : kDownloadLimit;

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
    return fail(InstallErrorCode::Io, "cannot start a SHA-256 digest");
  Fd file;
  std::optional<InstallError> failure;
  std::uint64_t total = 0;

  util::http::Call call;
  call.method = "GET";
  call.url = url;
  call.allow_https = true;
  call.max_redirects = 10;
  call.timeout = std::chrono::milliseconds(0);  // a slow but moving download completes
  call.connect_timeout = std::chrono::milliseconds(10'000);
  // A server that stops sending must not hold the worker for good.
  call.stall_limit = std::chrono::seconds(60);
  call.buffer_size = 65'536;
  call.on_head = [&](long status, const std::vector<std::pair<std::string, std::string>>& headers) {
    if (status != 200) {
      failure = InstallError{InstallErrorCode::Io, fmt::format("registry artifact returned HTTP {}", status)};
      return false;
    }
    if (auto n = content_length(headers); n && *n > kDownloadLimit) {
      failure = InstallError{InstallErrorCode::DownloadTooLarge, std::string(kTooLarge)};
      return false;
    }
    file.fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) {
      failure = InstallError::from_errno(errno);
      return false;
    }
    if (!sha256_form(expected_sha256)) {
      failure = InstallError{InstallErrorCode::InvalidDefinition, "invalid expected SHA-256"};
      return false;
    }
    return true;
  };
  call.on_body = [&](std::string_view chunk) {
    total = chunk.size() > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                            : total + chunk.size();
    if (total > ceiling) {
      failure = InstallError{InstallErrorCode::DownloadTooLarge, std::string(kTooLarge)};
      return false;
    }
    EVP_DigestUpdate(sha.get(), chunk.data(), chunk.size());
    for (std::size_t off = 0; off < chunk.size();) {
      const ssize_t n = ::write(file.fd, chunk.data() + off, chunk.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = InstallError::from_errno(errno);
        return false;
      }
      off += static_cast<std::size_t>(n);
    }
    if (progress) progress(total);
    return true;
  };

  auto reply = util::http::perform(call);
  if (failure) return tl::unexpected(std::move(*failure));
  if (!reply) return fail(InstallErrorCode::Io, "failed to download registry artifact: " + reply.error());
  if (reply->body_error) return fail(InstallErrorCode::Io, "failed to download registry artifact: " + *reply->body_error);
  if (file.fd < 0) return fail(InstallErrorCode::Io, fmt::format("registry artifact returned HTTP {}", reply->status));

  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &len);
  const std::string received = hex_lower(digest);
  std::string expected(expected_sha256);
  for (auto& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!same_digest(expected, received))
    return fail(InstallErrorCode::ChecksumMismatch,
                fmt::format("SHA-256 mismatch: expected {}, received {}", expected_sha256, received));
  if (::fsync(file.fd) != 0) return tl::unexpected(InstallError::from_errno(errno));
  return total;
}

tl::expected<void, InstallError> download_and_verify(const std::string& url, const std::filesystem::path& dest,
                                                     std::string_view expected_sha256) {
  auto r = download_and_verify_reporting(url, dest, expected_sha256, std::nullopt, [](std::uint64_t) {});
  if (!r) return tl::unexpected(std::move(r.error()));
  return {};
}

}  // namespace core::engine_install
