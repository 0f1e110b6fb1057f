#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <tl/expected.hpp>

#include "backend/pty_host.hpp"
#include "backend/pty_host/transport.hpp"
#include "sjson/codec.hpp"

// The frame layer: a kind byte, a 32-bit little-endian payload length and
// the payload, at most 8 MiB.
namespace backend::pty_host::frame {

inline constexpr std::size_t MAX_PAYLOAD = 8388608;
inline constexpr std::size_t HEADER = 5;

struct Frame {
  std::optional<Kind> kind;  // none for a byte above 20
  std::uint8_t kind_byte = 0;
  std::string payload;
};

struct FrameError {
  enum class Case { Closed, TooLarge, Io };
  Case what = Case::Io;
  std::string text;
  bool closed() const { return what == Case::Closed; }
};

std::string ceiling_text(std::size_t length);
FrameError too_large(std::size_t length);
// Sorts an I/O error: end of stream, reset and broken pipe mean closed.
FrameError sort_error(const std::error_code& ec);

// The 5 header bytes followed by the payload; fails above the ceiling.
tl::expected<std::string, FrameError> encode(Kind kind, std::string_view payload);

tl::expected<Frame, FrameError> read_frame(transport::imp::Connection& conn);
tl::expected<void, FrameError> write_frame(transport::imp::Connection& conn, Kind kind, std::string_view payload);

template <class T>
tl::expected<void, FrameError> write_json(transport::imp::Connection& conn, Kind kind, const T& record) {
  return write_frame(conn, kind, sjson::to_text(record));
}

// "Some(Resize)" or "None".
std::string kind_label(const Frame& frame);

template <class T>
tl::expected<T, FrameError> parse_json(const Frame& frame) {
  auto r = sjson::from_text<T>(frame.payload);
  if (!r) return tl::unexpected(FrameError{FrameError::Case::Io, "parse " + kind_label(frame) + ": " + r.error().text()});
  return std::move(*r);
}

}  // namespace backend::pty_host::frame
