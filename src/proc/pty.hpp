#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "backend/process.hpp"

// The plain PTY handle: one program on a pseudo-terminal, its output read
// on a thread into a channel, and a writer for its input.
namespace pty {

class PtyHandle {
 public:
  static constexpr std::size_t CHUNK = 8192;

  // Starts `program` (no arguments, the application's environment) in
  // `workdir` on a new PTY of the given size. `on_output` runs on the
  // terminal's threads after each chunk of output.
  static tl::expected<PtyHandle, std::string> spawn(const std::string& program,
                                                    const std::filesystem::path& workdir,
                                                    uint16_t cols, uint16_t rows,
                                                    std::function<void()> on_output);

  // The program's output, one chunk per read; disconnected after the last.
  pty_flow::PtyOutput& output() { return local_.output(); }
  // Queues the bytes for the program.
  tl::expected<void, std::string> write(std::string_view bytes);
  // Waits (briefly) until queued input has been written.
  tl::expected<void, std::string> flush();
  void resize(uint16_t cols, uint16_t rows) { local_.resize(cols, rows); }
  std::optional<std::uint32_t> child() { return local_.child_pid(); }
  // The program still runs.
  bool alive() const { return local_.alive(); }

 private:
  explicit PtyHandle(backend::process::LocalPty local) : local_(std::move(local)) {}
  backend::process::LocalPty local_;
};

}  // namespace pty
