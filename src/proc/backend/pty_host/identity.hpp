#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Whether a recorded pid still runs the recorded executable, before the app
// acts on that process (pids are recycled, above all across a reboot).
namespace backend::pty_host::identity {

// Equal after '/' -> '\' and ASCII lower-casing.
bool same_executable(std::string_view a, std::string_view b);

// The process runs that executable (from /proc/<pid>/exe).
bool pid_is_our_exe(std::uint32_t pid, std::string_view exe);

// Stricter, for signalling: not this process, owned by this user, running
// that executable, and started in PTY-host mode.
bool pid_is_our_host(std::uint32_t pid, std::string_view exe);

}  // namespace backend::pty_host::identity
