#include "selftest/inject_order_smoke.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "support/env.hpp"

using namespace std::chrono_literals;
using inject_order_smoke::Chunk;

namespace {

const auto T0 = std::chrono::steady_clock::now();

const std::vector<std::string> EXPECTED{"BROADCAST", "\r", "<<CODEX-CR>>", "SAY-DIRECT", "\r", "TASK-DISPATCH",
                                        "\r",        "WATCHDOG-RETRY", "\r"};

// Chunks as a worker would write them, each gap after the previous one.
std::vector<Chunk> stream(const std::vector<std::pair<std::string, std::chrono::milliseconds>>& items) {
  std::vector<Chunk> out;
  auto at = T0;
  for (const auto& [bytes, gap] : items) {
    at += gap;
    out.push_back({at, bytes});
  }
  return out;
}

struct SmokeRun {
  int status = -1;
  std::string out;
};

// The real executable; standard output only.
SmokeRun run_wendrix(const std::string& prefix, const std::string& args) {
  std::string cmd = prefix + "'" + test_support::wendrix_exe().string() + "' " + args + " 2>/dev/null";
  SmokeRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace

TEST(InjectOrderJudge, VerdictsOfGoodAndFaultyWorkers) {
  struct Case {
    const char* name;
    std::vector<Chunk> got;
    int status;
    std::string text;
  } cases[] = {
      {"serialized",
       stream({{"BROADCAST", 0ms}, {"\r", 351ms}, {"<<CODEX-CR>>", 5ms}, {"SAY-DIRECT", 5ms}, {"\r", 360ms},
               {"TASK-DISPATCH", 5ms}, {"\r", 350ms}, {"WATCHDOG-RETRY", 5ms}, {"\r", 352ms}}),
       0,
       "INJECT ORDER SMOKE OK: 5 concurrent injects serialized, no interleave, 350ms gap preserved (min line->CR gap "
       "350ms across 4 injects; Codex-CR Raw ordered)\n"},
      {"raw between a line and its CR",
       stream({{"BROADCAST", 0ms}, {"<<CODEX-CR>>", 5ms}, {"\r", 351ms}, {"SAY-DIRECT", 5ms}, {"\r", 360ms},
               {"TASK-DISPATCH", 5ms}, {"\r", 350ms}, {"WATCHDOG-RETRY", 5ms}, {"\r", 352ms}}),
       1,
       "INJECT ORDER SMOKE FAIL: output stream is not the serialized enqueue order\n"
       "  expected: [\"BROADCAST\", \"\\\\r\", \"<<CODEX-CR>>\", \"SAY-DIRECT\", \"\\\\r\", \"TASK-DISPATCH\", "
       "\"\\\\r\", \"WATCHDOG-RETRY\", \"\\\\r\"]\n"
       "  got:      [\"BROADCAST\", \"<<CODEX-CR>>\", \"\\\\r\", \"SAY-DIRECT\", \"\\\\r\", \"TASK-DISPATCH\", "
       "\"\\\\r\", \"WATCHDOG-RETRY\", \"\\\\r\"]\n"},
      {"CR without the pause",
       stream({{"BROADCAST", 0ms}, {"\r", 0ms}, {"<<CODEX-CR>>", 5ms}, {"SAY-DIRECT", 5ms}, {"\r", 360ms},
               {"TASK-DISPATCH", 5ms}, {"\r", 350ms}, {"WATCHDOG-RETRY", 5ms}, {"\r", 352ms}}),
       1, "INJECT ORDER SMOKE FAIL: line->CR gap 0ms < 300ms for pair ending at index 1\n"},
  };
  for (const auto& c : cases) {
    auto v = inject_order_smoke::judge(EXPECTED, c.got);
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(c.status == 0 ? v.out : v.err, c.text) << c.name;
  }
  // Order matching but pairs broken: a CR right after the raw payload.
  std::vector<std::string> odd{"<<CODEX-CR>>", "\r"};
  auto v = inject_order_smoke::judge(odd, stream({{"<<CODEX-CR>>", 0ms}, {"\r", 400ms}}));
  EXPECT_EQ(v.err, "INJECT ORDER SMOKE FAIL: a CR was not contiguous with its own line (index 1)\n");
}

TEST(InjectOrderSmoke, PassesAlsoOnOneCpu) {
  std::vector<std::string> prefixes{""};
  if (std::system("command -v taskset >/dev/null 2>&1") == 0) prefixes.push_back("taskset -c 0 ");
  for (const auto& prefix : prefixes) {
    SmokeRun r = run_wendrix(prefix, "--inject-order-smoke");
    EXPECT_EQ(r.status, 0) << prefix << r.out;
    const std::string head =
        "INJECT ORDER SMOKE OK: 5 concurrent injects serialized, no interleave, 350ms gap preserved (min line->CR gap ";
    const std::string tail = "ms across 4 injects; Codex-CR Raw ordered)\n";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    ASSERT_GE(r.out.size(), head.size() + tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    int gap = std::stoi(r.out.substr(head.size()));
    EXPECT_GE(gap, 300);
  }
}

TEST(InjectOrderSmoke, SelectedByItsWholeFlagInTableOrder) {
  // Row 24 comes before row 25.
  SmokeRun both = run_wendrix("", "--login-spawn-smoke --inject-order-smoke");
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out.rfind("INJECT ORDER SMOKE OK: ", 0), 0u) << both.out;
  // An item with "=1" is not the flag: the glyph self-test is chosen instead.
  SmokeRun not_flag = run_wendrix("", "--inject-order-smoke=1 --glyph-smoke");
  EXPECT_EQ(not_flag.out.find("INJECT ORDER SMOKE"), std::string::npos) << not_flag.out;
}

TEST(InjectOrderSmoke, RunsInProcess) {
  testing::internal::CaptureStdout();
  int status = inject_order_smoke::run({});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("INJECT ORDER SMOKE OK: ", 0), 0u) << out;
}
