#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Runs a program of this build to its end, the way a user would from a shell.
namespace test_support {

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it did not end in time
  std::string out;
  std::string err;
};

// A child's argument and environment arrays for posix_spawn: this process's
// environment with the "NAME=value" entries of `env` added or put in place
// of the same names.
struct SpawnArrays {
  SpawnArrays(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  SpawnArrays(const SpawnArrays&) = delete;
  SpawnArrays& operator=(const SpawnArrays&) = delete;
  std::vector<std::string> argv_store, env_store;
  std::vector<char*> args, envp;  // null-terminated, pointing into the stores
};

// `env` adds or replaces "NAME=value" entries of this process's environment;
// `input` is the program's standard input. A run past the limit is killed.
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      const std::string& input = {}, std::chrono::seconds limit = std::chrono::seconds(60));

// Starts a program (looked up on PATH) with its output and errors going to
// these files, emptied first; one file when both name the same path. `env`
// adds or replaces entries of this process's environment, as for run_program.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::filesystem::path& out,
                   const std::filesystem::path& err, const std::vector<std::string>& env = {});
// The exit status (128 + signal when killed by one); -1 when the process
// had not ended within the limit and was killed.
int wait_exit(pid_t pid, std::chrono::seconds limit);
// Where an executable of this name is on PATH, if it is.
std::optional<std::filesystem::path> find_on_path(const std::string& tool);
// Whether an executable of this name is on PATH.
bool on_path(const std::string& tool);
// The command lines of the processes running now, arguments joined by
// spaces (a zombie has none, so it is not listed).
std::vector<std::string> running_command_lines();
// Seconds since the epoch of a UTC calendar time.
long long utc_epoch(int year, int month, int day, int hour, int minute, int second = 0);

}  // namespace test_support
