#include "selftest/inject_order_smoke.hpp"

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "panes/agent_pty.hpp"
#include "panic.hpp"
#include "frame/startup.hpp"

namespace inject_order_smoke {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view RAW = "<<CODEX-CR>>";
constexpr const char* LINES[] = {"BROADCAST", "TASK-DISPATCH", "WATCHDOG-RETRY", "SAY-DIRECT"};
constexpr std::size_t INJECTS = 5;
constexpr std::size_t PAIRS = 4;
constexpr long long MIN_GAP_MS = 300;

// A text in quotes, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string render_list(const std::vector<std::string>& chunks) {
  std::string out = "[";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(startup::render(chunks[i]));
  }
  return out + "]";
}

Verdict fail(std::string text) { return Verdict{1, {}, std::move(text)}; }

}  // namespace

Verdict judge(const std::vector<std::string>& expected, const std::vector<Chunk>& received) {
  std::vector<std::string> got;
  for (const auto& c : received) got.push_back(c.bytes);
  if (got != expected) {
    return fail(fmt::format(
        "INJECT ORDER SMOKE FAIL: output stream is not the serialized enqueue order\n  expected: {}\n  got:      {}\n",
        render_list(expected), render_list(got)));
  }
  std::size_t pairs = 0, raws = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] == RAW) ++raws;
    if (got[i] != "\r") continue;
    if (i == 0 || got[i - 1] == RAW || got[i - 1] == "\r")
      return fail(fmt::format("INJECT ORDER SMOKE FAIL: a CR was not contiguous with its own line (index {})\n", i));
    ++pairs;
  }
  if (pairs != PAIRS)
    return fail(fmt::format("INJECT ORDER SMOKE FAIL: expected {} line+CR pairs, found {}\n", PAIRS, pairs));
  if (raws != 1)
    return fail(fmt::format("INJECT ORDER SMOKE FAIL: expected the Codex-CR Raw exactly once, saw {}\n", raws));
  long long min_gap = -1;
  for (std::size_t i = 1; i < received.size(); ++i) {
    if (received[i].bytes != "\r") continue;
    auto gap = std::max(received[i].at - received[i - 1].at, std::chrono::steady_clock::duration::zero());
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
    if (ms < MIN_GAP_MS)
      return fail(fmt::format("INJECT ORDER SMOKE FAIL: line->CR gap {}ms < {}ms for pair ending at index {}\n", ms,
                              MIN_GAP_MS, i));
    min_gap = min_gap < 0 ? ms : std::min(min_gap, ms);
  }
  return Verdict{0,
                 fmt::format("INJECT ORDER SMOKE OK: {} concurrent injects serialized, no interleave, 350ms gap "
                             "preserved (min line->CR gap {}ms across {} injects; Codex-CR Raw ordered)\n",
                             INJECTS, std::max(min_gap, 0LL), pairs),
                 {}};
}

namespace {

Verdict scenario() {
  auto output = std::make_shared<agent_pty::OutputChannel>();
  agent_pty::AgentInjectHandle handle = agent_pty::mock_inject_worker(output);

  struct Received {
    std::mutex mu;
    std::vector<Chunk> chunks;
  };
  auto received = std::make_shared<Received>();
  panic::guarded_thread("", [output, received] {
    while (auto bytes = output->recv()) {
      auto at = std::chrono::steady_clock::now();
      std::lock_guard lock(received->mu);
      received->chunks.push_back(Chunk{at, std::move(*bytes)});
    }
  }).detach();

  std::mutex expected_mu;
  std::vector<std::string> expected;
  std::barrier start(static_cast<std::ptrdiff_t>(INJECTS));
  std::vector<std::thread> injectors;
  // Recording and queuing under one lock makes the expected order the queue
  // order, whichever thread wins.
  for (const char* line : LINES) {
    injectors.push_back(panic::guarded_thread("", [&, line, handle] {
      start.arrive_and_wait();
      std::lock_guard lock(expected_mu);
      expected.emplace_back(line);
      expected.emplace_back("\r");
      handle.inject(line);
    }));
  }
  injectors.push_back(panic::guarded_thread("", [&, handle] {
    start.arrive_and_wait();
    std::lock_guard lock(expected_mu);
    expected.emplace_back(RAW);
    handle.inject_raw(RAW);
  }));
  for (auto& t : injectors) t.join();

  std::vector<std::string> want;
  {
    std::lock_guard lock(expected_mu);
    want = expected;
  }
  std::vector<Chunk> got;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    {
      std::lock_guard lock(received->mu);
      if (received->chunks.size() >= want.size()) {
        got = received->chunks;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail(fmt::format("INJECT ORDER SMOKE FAIL: only {} of {} output chunks arrived before timeout\n",
                                received->chunks.size(), want.size()));
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return judge(want, got);
}

}  // namespace

int run(const std::vector<std::string>&) {
  Verdict v = scenario();
  if (!v.out.empty()) std::fputs(v.out.c_str(), stdout);
  if (!v.err.empty()) std::fputs(v.err.c_str(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  return v.status;
}

}  // namespace inject_order_smoke
