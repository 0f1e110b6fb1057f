#include "backend/pty_host/frame.hpp"

#include <fmt/format.h>

namespace backend::pty_host::frame {

std::string ceiling_text(std::size_t length) {
  return fmt::format("frame of {} bytes exceeds the {} ceiling", length, MAX_PAYLOAD);
}

FrameError too_large(std::size_t length) { return FrameError{FrameError::Case::TooLarge, ceiling_text(length)}; }

FrameError sort_error(const std::error_code& ec) {
  if (transport::is_unexpected_eof(ec) || ec == std::errc::connection_reset || ec == std::errc::broken_pipe)
    return FrameError{FrameError::Case::Closed, "the peer closed the connection"};
  return FrameError{FrameError::Case::Io, ec.message()};
}

tl::expected<std::string, FrameError> encode(Kind kind, std::string_view payload) {
  if (payload.size() > MAX_PAYLOAD) return tl::unexpected(too_large(payload.size()));
  std::string out;
  out.reserve(HEADER + payload.size());
  auto len = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<char>(kind));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  out.append(payload);
  return out;
}

tl::expected<Frame, FrameError> read_frame(transport::imp::Connection& conn) {
  char header[HEADER];
  if (auto r = conn.read_exact(header, HEADER); !r) return tl::unexpected(sort_error(r.error()));
  std::uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[1 + i])) << (8 * i);
  if (len > MAX_PAYLOAD) return tl::unexpected(too_large(len));
  Frame f;
  f.kind_byte = static_cast<std::uint8_t>(header[0]);
  f.kind = kind_from_byte(f.kind_byte);
  f.payload.resize(len);
  if (len > 0) {
    if (auto r = conn.read_exact(f.payload.data(), len); !r) return tl::unexpected(sort_error(r.error()));
  }
  return f;
}

tl::expected<void, FrameError> write_frame(transport::imp::Connection& conn, Kind kind, std::string_view payload) {
  auto bytes = encode(kind, payload);
  if (!bytes) return tl::unexpected(bytes.error());
  if (auto r = conn.write_all(*bytes); !r) return tl::unexpected(sort_error(r.error()));
  return {};
}

std::string kind_label(const Frame& frame) {
  if (!frame.kind) return "None";
  return fmt::format("Some({})", kind_name(*frame.kind));
}

}  // namespace backend::pty_host::frame
