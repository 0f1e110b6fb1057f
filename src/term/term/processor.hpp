#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/handler.hpp"

struct VTerm;

namespace term {

// The escape-sequence processor: frames the byte stream, runs it through
// the VT parser and drives a Handler. It holds output back while the
// program has a synchronized update (DECSET 2026) open, up to a deadline.
class Processor {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds SYNC_TIMEOUT{150};
  static constexpr std::size_t SYNC_BUFFER_LIMIT = 2 * 1024 * 1024;

  explicit Processor(Clock clock = {});
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  void advance(Handler& handler, const uint8_t* bytes, std::size_t len);
  void advance(Handler& handler, std::string_view bytes) {
    advance(handler, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // When a synchronized update is open: the instant at which it ends.
  std::optional<std::chrono::steady_clock::time_point> sync_timeout() const;
  // True when an open synchronized update has passed its deadline.
  bool sync_expired() const { return sync_ && clock_() >= sync_deadline_; }
  // Ends an open synchronized update and applies the held bytes.
  void stop_sync(Handler& handler);
  std::size_t sync_bytes_held() const { return hold_.size(); }

  // Parser callbacks (internal).
  int on_text(const char* bytes, std::size_t len);
  int on_control(unsigned char c);
  int on_escape(const char* bytes, std::size_t len);
  int on_csi(const char* leader, const long args[], int argc, const char* intermed, char command);
  int on_osc(const char* command, std::size_t len);
  int on_dcs(const char* command, std::size_t len);

 private:
  enum class Guard : uint8_t { Ground, Escape, EscInter, Csi, String, Discard, DiscardEsc };

  void scan(const uint8_t* p, std::size_t n);
  void feed(const uint8_t* p, std::size_t n);
  void hold(const uint8_t* p, std::size_t n);
  void begin_sync();
  void flush_utf8();

  VTerm* vt_ = nullptr;
  Handler* handler_ = nullptr;
  Clock clock_;

  // Framing state, kept in step with the parser so that strings reach it
  // whole and oversized parameter lists never do.
  Guard guard_ = Guard::Ground;
  std::vector<uint8_t> carry_;
  std::size_t csi_seps_ = 0;
  bool csi_inter_ = false;
  bool csi_param_ = false;
  std::string csi_buf_;
  bool string_bel_ = false;  // the last string ended with BEL

  // Synchronized update.
  bool sync_ = false;
  std::chrono::steady_clock::time_point sync_deadline_{};
  std::vector<uint8_t> hold_;
  std::size_t hold_searched_ = 0;

  // UTF-8 decoding of text runs, across chunk ends.
  char32_t utf8_cp_ = 0;
  int utf8_need_ = 0;
  char32_t utf8_min_ = 0;
};

}  // namespace term
