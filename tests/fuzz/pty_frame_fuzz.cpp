// The PTY host's frame decoder over a byte stream, each frame's payload
// read as every record of the protocol.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "backend/pty_host.hpp"
#include "backend/pty_host/frame.hpp"
#include "backend/pty_host/transport.hpp"

namespace ph = backend::pty_host;

template <class... T>
void read_as_each(const ph::frame::Frame& f) {
  ((void)ph::frame::parse_json<T>(f), ...);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One memory file for every input: the stream is rewritten in place.
  static const int fd = ::memfd_create("frames", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  ::lseek(fd, 0, SEEK_SET);
  ph::transport::imp::Connection conn(fd);
  for (;;) {
    auto f = ph::frame::read_frame(conn);
    if (!f) break;
    (void)ph::frame::kind_label(*f);
    read_as_each<ph::Hello, ph::HelloAck, ph::Busy, ph::SpawnRequest, ph::PaneReady, ph::ResizeRequest,
                 ph::AckRequest, ph::ArmRequest, ph::PaneDown, ph::PaneInputError, ph::PaneRef>(*f);
    (void)ph::split_addressed(f->payload);
  }
  conn.release();
  return 0;
}
