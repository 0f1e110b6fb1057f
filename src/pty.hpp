#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "backend/job.hpp"
#include "util/channel.hpp"

// The plain PTY handle: one program on a pseudo-terminal, its output read
// on a thread into a channel.
namespace pty {

using Chunk = std::vector<uint8_t>;
using OutputChannel = util::channel::Channel<Chunk>;

class PtyHandle {
 public:
  static constexpr std::size_t CHUNK = 8192;

  // Starts `program` (no arguments) in `workdir` on a new PTY of the given
  // size. `on_output` runs on the reader thread after each chunk is sent.
  static tl::expected<PtyHandle, std::string> spawn(const std::string& program,
                                                    const std::filesystem::path& workdir,
                                                    uint16_t cols, uint16_t rows,
                                                    std::function<void()> on_output);

  PtyHandle(PtyHandle&& other) noexcept;
  PtyHandle& operator=(PtyHandle&& other) noexcept;
  PtyHandle(const PtyHandle&) = delete;
  PtyHandle& operator=(const PtyHandle&) = delete;
  // Ends the program's process group and closes the terminal.
  ~PtyHandle();

  // The program's output, one chunk per read; closed after the last one.
  std::shared_ptr<OutputChannel> output;

  // Writes every byte (retrying short writes). False on failure.
  tl::expected<void, std::string> write(const uint8_t* bytes, std::size_t len);
  tl::expected<void, std::string> flush();
  tl::expected<void, std::string> resize(uint16_t cols, uint16_t rows);
  pid_t child() const { return child_; }
  int master() const { return master_; }

 private:
  PtyHandle() = default;
  void release();

  int master_ = -1;
  pid_t child_ = -1;
  backend::job::GroupHandle group_;
};

}  // namespace pty
