#include "backend/pty_host/identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace backend::pty_host::identity {

namespace {
std::string normalise(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
}  // namespace

bool same_executable(std::string_view a, std::string_view b) { return normalise(a) == normalise(b); }

bool pid_is_our_exe(std::uint32_t pid, std::string_view exe) {
  if (pid == 0 || exe.empty()) return false;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096] = {};
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0) return false;
  std::string path = util::utf8::lossy(std::string_view(buf, static_cast<std::size_t>(n)));
  if (path.empty()) return false;
  return same_executable(path, exe);
}

bool pid_is_our_host(std::uint32_t pid, std::string_view exe) {
  if (pid == 0 || static_cast<pid_t>(pid) == ::getpid() || static_cast<pid_t>(pid) <= 0) return false;
  struct stat st{};
  std::string proc = "/proc/" + std::to_string(pid);
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  if (!pid_is_our_exe(pid, exe)) return false;
  auto cmdline = util::fs::read_file(proc + "/cmdline");
  if (!cmdline) return false;
  // Arguments are NUL-separated; the mode flag must be one of them.
  std::string args = std::string(1, '\0') + *cmdline;
  return args.find(std::string("\0--pty-host\0", 12)) != std::string::npos;
}

}  // namespace backend::pty_host::identity
