#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/store.hpp"
#include "support/env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the saver and waits until its first save is on disk.
pid_t start_saver(const fs::path& state) {
  const std::string exe = test_support::fake_exe("state_saver").string();
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(out[1], 1);
    ::dup2(devnull, 2);
    ::execl(exe.c_str(), exe.c_str(), state.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[16];
  ssize_t n = ::read(out[0], buf, sizeof buf);  // "saved\n", or EOF if it died
  ::close(out[0]);
  return n > 0 ? pid : -1;
}

TEST(StoreCrash, KillDuringSavesNeverLeavesAnUnreadableState) {
  const fs::path state = test_support::program_root() / "state.json";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 80000);
  int with_file = 0;
  int inside_a_save = 0;
  unsigned long last_round = 0;
  for (int round = 0; round < 25; ++round) {
    pid_t pid = start_saver(state);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver ended on its own, status " << status;

    ASSERT_TRUE(fs::exists(state));
    ++with_file;
    if (fs::exists(core::store::sibling_with_suffix(state, ".tmp"))) ++inside_a_save;
    auto parsed = nlohmann::ordered_json::parse(test_support::read_file(state), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "round " << round;
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), 5u);
    // What the next start would load is the file as saved, not a recovery.
    auto loaded = core::store::recover_state(state);
    ASSERT_FALSE(fs::exists(core::store::sibling_with_suffix(state, ".corrupt"))) << "round " << round;
    for (const auto& [k, a] : loaded.agents.items()) last_round = std::max<unsigned long>(last_round, a["round"]);
  }
  RecordProperty("kills_inside_a_save", inside_a_save);
  std::printf("%d of %d kills landed inside a save\n", inside_a_save, with_file);
  EXPECT_GT(with_file, 0);
  EXPECT_GT(last_round, 0u);
}

}  // namespace
