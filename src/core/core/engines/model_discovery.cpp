// The model discovery cache, the catalogue refresh and the bounded runner
// through which every discovery starts an engine's program.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/engines/engines.hpp"
#include "storage.hpp"
#include "util/utf8.hpp"

extern char** environ;

namespace core::engines {

namespace {

// Function-local statics: each slot exists once something touches it.
template <int N>
ModelSlot& slot_of(std::atomic<bool>& created) {
  static ModelSlot slot;
  created.store(true, std::memory_order_release);
  return slot;
}

std::atomic<bool> g_grok{false}, g_claude{false}, g_opencode{false}, g_antigravity{false};

}  // namespace

ModelSlot& GROK_MODELS_CACHE() { return slot_of<0>(g_grok); }
ModelSlot& CLAUDE_MODELS_CACHE() { return slot_of<1>(g_claude); }
ModelSlot& OPENCODE_MODELS_CACHE() { return slot_of<2>(g_opencode); }
ModelSlot& ANTIGRAVITY_MODELS_CACHE() { return slot_of<3>(g_antigravity); }

ModelSlot* existing_model_slot(std::string_view key) {
  auto pick = [](std::atomic<bool>& created, ModelSlot& (*get)()) -> ModelSlot* {
    return created.load(std::memory_order_acquire) ? &get() : nullptr;
  };
  if (key == "grok") return pick(g_grok, GROK_MODELS_CACHE);
  if (key == "claude-code") return pick(g_claude, CLAUDE_MODELS_CACHE);
  if (key == "opencode") return pick(g_opencode, OPENCODE_MODELS_CACHE);
  if (key == "antigravity") return pick(g_antigravity, ANTIGRAVITY_MODELS_CACHE);
  return nullptr;
}

void invalidate_model_cache(std::string_view key) {
  ModelSlot* slot = existing_model_slot(key);
  if (!slot) return;
  std::vector<nlohmann::ordered_json> old;
  slot->with([&](ModelDiscoveryCache& c) {
    c.fetched_at.reset();
    c.empty_probes = 0;
    old.swap(c.models);
  });
}

std::atomic<bool> CATALOGUE_REFRESH_IN_FLIGHT{false};

bool spawn_model_catalogue_refresh() {
  bool expected = false;
  if (!CATALOGUE_REFRESH_IN_FLIGHT.compare_exchange_strong(expected, true)) return false;
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "catalog-refresh");
      try {
        for (const char* key : {"opencode", "grok", "antigravity", "claude-code"}) invalidate_model_cache(key);
        (void)engines_catalogue();
      } catch (const std::exception& e) {
        spdlog::warn("model catalogue refresh failed: {}", e.what());
      } catch (...) {
        spdlog::warn("model catalogue refresh failed");
      }
      CATALOGUE_REFRESH_IN_FLIGHT.store(false, std::memory_order_release);
    }).detach();
  } catch (const std::system_error&) {
    CATALOGUE_REFRESH_IN_FLIGHT.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\x1b') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) {
      out += c;
      break;
    }
    if (text[i + 1] != '[') {
      // The escape and the character after it stay as they are.
      out += c;
      out += text[++i];
      continue;
    }
    std::size_t j = i + 2;
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
    i = j;  // past the final character; an unfinished sequence drops the rest
  }
  return out;
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::string> command_stdout_with_input(PreparedCommand command, const std::optional<std::string>& input,
                                                     std::uint64_t limit, RunLimits limits) {
  if (command.argv.empty()) return std::nullopt;
  if (!storage::configure_cli_scratch_command(command.env)) return std::nullopt;
  limit = std::min(limit, OUTPUT_CAP);

  // Build argv and env before the spawn.
  std::map<std::string, std::string> merged;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) merged.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  for (auto& [k, v] : command.env) merged[k] = v;
  std::vector<std::string> env_store;
  for (auto& [k, v] : merged) env_store.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (auto& a : command.argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& s : env_store) ev.push_back(s.data());
  ev.push_back(nullptr);

  int out[2] = {-1, -1}, in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (input && ::pipe2(in, O_CLOEXEC) != 0) {
    close_fd(out[0]);
    close_fd(out[1]);
    return std::nullopt;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, av[0], &actions, &attr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(out[1]);
  close_fd(in[0]);
  if (rc != 0) {
    close_fd(out[0]);
    close_fd(in[1]);
    return std::nullopt;
  }

  int rd = out[0], wr = in[1];
  std::size_t written = 0;
  if (wr >= 0) {
    ::fcntl(wr, F_SETFL, ::fcntl(wr, F_GETFL) | O_NONBLOCK);
    if (input->empty()) close_fd(wr);
  }
  std::string data;
  bool reading = true;  // until the end of the stream or the limit
  bool exited = false;
  bool ok = false;
  bool read_failed = false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.deadline;
  Clock::time_point exit_by{};
  for (;;) {
    if (!exited) {
      // Looks without reaping, so the group id stays ours until the end.
      siginfo_t si{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        break;  // status unreadable
      }
      if (si.si_pid == pid) {
        exited = true;
        exit_by = Clock::now() + limits.after_exit;
        close_fd(wr);
      }
    }
    const auto now = Clock::now();
    if (exited && !reading) {
      ok = true;
      break;
    }
    if (exited ? now >= exit_by : now >= deadline) break;
    pollfd fds[2];
    nfds_t n = 0;
    if (reading) fds[n++] = {rd, POLLIN, 0};
    if (wr >= 0) fds[n++] = {wr, POLLOUT, 0};
    const auto until = exited ? exit_by : deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    const int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 20));
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    if (::poll(fds, n, wait_ms) <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      if (fds[k].fd == rd) {
        char buf[65536];
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - data.size()));
        const ssize_t got = room ? ::read(rd, buf, room) : 0;
        if (got > 0) data.append(buf, static_cast<std::size_t>(got));
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN) || data.size() >= limit) {
          // At the end or the limit: the pipe is dropped, so a program that
          // writes on gets a broken pipe rather than blocking.
          reading = false;
          close_fd(rd);
          if (got < 0) read_failed = true;
        }
      } else if (fds[k].fd == wr) {
        const ssize_t put = ::write(wr, input->data() + written, input->size() - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || written >= input->size()) close_fd(wr);
      }
    }
  }
  close_fd(rd);
  close_fd(wr);
  if (!ok) ::kill(-pid, SIGKILL);  // the whole group, grandchildren holding the pipe included
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || read_failed) return std::nullopt;
  return util::utf8::lossy(data);
}

}  // namespace core::engines
