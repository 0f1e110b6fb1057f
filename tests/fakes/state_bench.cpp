// Load benchmark of "/api/state": starts the core in this process with a
// seeded state of N agents, then hammers the route from several keep-alive
// clients and prints throughput and latency.
//
//   state_bench [--agents 200] [--workspaces 10] [--threads 4] [--seconds 5]
//   state_bench --client [--agents 200] [--workspaces 10] [--seconds 5]
//
// With "--client" one thread instead runs the window's state-poll round trip
// (a fresh connection, the read, and the parse into the window's snapshot)
// against GET /api/ping through the same client, alternating, and prints
// both latencies.
//
// The seeded state lives only in memory and in a temporary file; the program
// root's own state file is neither read for the run nor written.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client.hpp"
#include "core.hpp"

namespace {

size_t sink(char*, size_t size, size_t n, void* user) {
  *static_cast<std::size_t*>(user) += size * n;
  return size * n;
}

int arg_int(int argc, char** argv, const char* name, int def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
  return def;
}

bool has_flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == name) return true;
  return false;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// The poll's round trip against a ping through the same transport.
int client_round_trips(const core::CoreHandle& core, int seconds) {
  const client::Endpoint ep{core.base_url(), core.control_token()};
  util::http::Call ping;
  ping.method = "GET";
  ping.url = ep.base + "/api/ping";
  ping.max_body = util::http::kReplyLimit;
  std::vector<double> state_ms, ping_ms;
  std::uint64_t failures = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  using ms = std::chrono::duration<double, std::milli>;
  while (std::chrono::steady_clock::now() < until) {
    auto t0 = std::chrono::steady_clock::now();
    auto state = client::fetch_state(ep);
    auto t1 = std::chrono::steady_clock::now();
    auto pong = util::http::perform(ping);
    auto t2 = std::chrono::steady_clock::now();
    if (state && !state->agents.empty()) {
      state_ms.push_back(ms(t1 - t0).count());
    } else {
      ++failures;
    }
    if (pong && pong->status == 200) {
      ping_ms.push_back(ms(t2 - t1).count());
    } else {
      ++failures;
    }
  }
  std::printf("client round trips: state=%zu ping=%zu failures=%llu\n", state_ms.size(), ping_ms.size(),
              static_cast<unsigned long long>(failures));
  std::printf("state read+parse ms p50=%.2f p99=%.2f\n", percentile(state_ms, 0.5), percentile(state_ms, 0.99));
  std::printf("ping ms p50=%.2f p99=%.2f\n", percentile(ping_ms, 0.5), percentile(ping_ms, 0.99));
  return failures == 0 && !state_ms.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int agents = arg_int(argc, argv, "--agents", 200);
  const int workspaces = std::max(1, arg_int(argc, argv, "--workspaces", 10));
  const int threads = std::max(1, arg_int(argc, argv, "--threads", 4));
  const int seconds = std::max(1, arg_int(argc, argv, "--seconds", 5));
  const auto scratch = std::filesystem::temp_directory_path() / ("wendrix-bench-" + std::to_string(::getpid()));

  std::error_code made;
  std::filesystem::create_directories(scratch, made);
  auto core = core::spawn_core_full([&](core::store::Store& s) {
    s.write_path = scratch / "state.json";
    s.with_write([&](core::store::RawState& st) {
      st = core::store::RawState{};
      for (int w = 0; w < workspaces; ++w) {
        std::string id = "w" + std::to_string(w);
        st.workspaces[id] = {{"id", id}, {"name", "Workspace " + std::to_string(w)},
                             {"path", (scratch / id).string()}, {"engine", "claude-code"}};
      }
      for (int a = 0; a < agents; ++a) {
        std::string id = "a" + std::to_string(a);
        st.agents[id] = {{"id", id},
                         {"name", "Agent " + std::to_string(a)},
                         {"workspace_id", "w" + std::to_string(a % workspaces)},
                         {"engine", "claude-code"},
                         {"model", "opus"},
                         {"status", "idle"},
                         {"task", "Refactor the module " + std::to_string(a)},
                         {"is_lead", a < workspaces},
                         {"mcp_token", std::string(32, 'a')}};
      }
    });
  });
  if (!core) {
    std::fprintf(stderr, "state_bench: %s\n", core.error().c_str());
    return 1;
  }
  if (has_flag(argc, argv, "--client")) {
    std::printf("agents=%d workspaces=%d seconds=%d\n", agents, workspaces, seconds);
    int rc = client_round_trips(*core, seconds);
    core->shutdown();
    core->join();
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return rc;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(core->port()) + "/api/state";

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> failures{0};
  std::mutex mu;
  std::vector<double> latencies_ms;
  std::size_t body_bytes = 0;
  std::vector<std::thread> workers;
  auto started = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      CURL* c = curl_easy_init();
      std::size_t bytes = 0;
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &bytes);
      std::vector<double> mine;
      while (!stop.load()) {
        auto t0 = std::chrono::steady_clock::now();
        long status = 0;
        if (curl_easy_perform(c) != CURLE_OK ||
            (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
          ++failures;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      curl_easy_cleanup(c);
      std::lock_guard lock(mu);
      latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
      body_bytes = std::max(body_bytes, mine.empty() ? 0 : bytes / mine.size());
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  core->shutdown();
  core->join();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);

  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto pct = [&](double p) { return percentile(latencies_ms, p); };
  std::printf("agents=%d workspaces=%d threads=%d seconds=%.1f\n", agents, workspaces, threads, elapsed);
  std::printf("requests=%zu failures=%llu rps=%.0f body_bytes=%zu\n", latencies_ms.size(),
              static_cast<unsigned long long>(failures.load()), latencies_ms.size() / elapsed, body_bytes);
  std::printf("latency_ms p50=%.2f p90=%.2f p99=%.2f max=%.2f\n", pct(0.5), pct(0.9), pct(0.99),
              latencies_ms.empty() ? 0.0 : latencies_ms.back());
  return failures.load() == 0 && !latencies_ms.empty() ? 0 : 2;
}
