// The live schedule runner inside the core harness: substitute panes, a
// short pass spacing and precheck limit, the saved state after "quit".
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "support/run.hpp"
#include "support/harness.hpp"
#include "support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::Harness;

double now_s() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

fs::path state_file() { return test_support::program_root() / "state.json"; }
Json saved() { return Json::parse(test_support::read_file(state_file())); }

Json schedule(const std::string& id, const std::string& name, const std::string& agent, double next,
              const std::string& precheck = "") {
  return {{"id", id},
          {"name", name},
          {"enabled", true},
          {"spec", {{"kind", "every_hours"}, {"hours", 1}}},
          {"workspace_id", "w1"},
          {"agent_id", agent},
          {"prompt", "Run the suite and report."},
          {"precheck", precheck},
          {"overlap", "skip"},
          {"next_fire_at", next},
          {"queued", false},
          {"deferred_at", 0},
          {"created_at", 1},
          {"history", Json::array()}};
}

void write_state(const Json& schedules, const Json& agents) {
  const std::string ws = (test_support::sandbox() / "ws").string();
  fs::create_directories(ws);
  Json state = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}, {"path", ws}}}}},
                {"agents", agents},
                {"goals", Json::object()},
                {"schedules", schedules},
                {"companion", Json::object()}};
  test_support::write_file(state_file(), state.dump());
}

Json agent(const std::string& id, const std::string& name, const Json& pending = Json::array()) {
  return {{"id", id}, {"name", name}, {"workspace_id", "w1"}, {"engine", "claude-code"}, {"status", "idle"},
          {"_pending_prompts", pending}};
}

bool sleep_seen(const std::string& needle) {
  for (const auto& cmd : test_support::running_command_lines())
    if (cmd.rfind(needle, 0) == 0) return true;
  return false;
}

bool sleep_left(const std::string& needle) {
  for (int i = 0; i < 40; ++i) {
    if (!sleep_seen(needle)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(ScheduleHarness, DueSchedulesFireThroughTheirGates) {
  const double soon = now_s() + 5;
  Json schedules = {
      {"s1", schedule("s1", "Due soon", "a2", soon)},
      {"s2", schedule("s2", "Dirty", "a3", soon, "echo dirty; echo warning >&2; exit 1")},
      {"s3", schedule("s3", "Verbose", "a3", soon, "head -c 200000 /dev/zero | tr '\\0' v; exit 0")},
      {"s4", schedule("s4", "Orphan", "ghost", soon)},
      {"s5", schedule("s5", "Again", "a3", soon)},
      {"s6", schedule("s6", "Hang", "a3", soon, "sleep 611; true")},
  };
  Json earlier = {{"key", "schedule:s5:0badc0de"}, {"text", "[scheduled: Again] old"}, {"created_at", 1}};
  write_state(schedules, {{"a2", agent("a2", "Ada")}, {"a3", agent("a3", "Bo", Json::array({earlier}))}});

  Harness h({"--schedule-pass-ms", "1000", "--precheck-limit-ms", "2000"});
  h.command("pane a2");
  bool typed = false;
  for (auto line = h.next_line(std::chrono::seconds(40)); line; line = h.next_line(std::chrono::seconds(40))) {
    if (*line == "typed a2 line \"[scheduled: Due soon] Run the suite and report.\"") {
      typed = true;
      break;
    }
  }
  ASSERT_TRUE(typed);
  // Every schedule gets its record within a few passes (the hang is stopped
  // at the two-second limit); the writer saves each change.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  bool all = false;
  while (!all && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    try {
      Json st = saved();
      all = true;
      for (const auto& [k, v] : st["schedules"].items()) all = all && !v["history"].empty();
    } catch (...) {
      all = false;
    }
  }
  ASSERT_TRUE(all);
  test_support::http::Client c(h.port());
  c.set_default_headers({"x-wendrix-control-token: " + h["token"]});
  Json feed = Json::parse(c.get("/api/workspaces/w1/feed").body)["feed"];
  bool feed_entry = false;
  for (const auto& e : feed)
    feed_entry = feed_entry || (e["kind"] == "schedule" && e["from"] == "Schedule" && e["text"] == "Due soon");
  EXPECT_TRUE(feed_entry) << feed.dump();
  EXPECT_EQ(h.send_and_wait("quit"), 0);

  Json st = saved();
  const Json& s1 = st["schedules"]["s1"];
  ASSERT_EQ(s1["history"].size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : s1["history"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"started_at", "ended_at", "outcome", "agent_id", "agent_name", "tail"}));
  EXPECT_EQ(s1["history"][0]["outcome"], "completed");
  EXPECT_EQ(s1["history"][0]["tail"], "delivered to the live pane");
  EXPECT_NEAR(s1["next_fire_at"].get<double>(), soon + 3600, 60);
  EXPECT_EQ(st["agents"]["a2"]["task"], "Due soon \u00b7 scheduled");

  EXPECT_EQ(st["schedules"]["s2"]["history"][0]["outcome"], "skipped-precheck");
  EXPECT_EQ(st["schedules"]["s2"]["history"][0]["tail"], "precheck exited 1: dirty warning");
  EXPECT_EQ(st["schedules"]["s3"]["history"][0]["outcome"], "completed");
  EXPECT_EQ(st["schedules"]["s4"]["history"][0]["outcome"], "failed");
  EXPECT_EQ(st["schedules"]["s4"]["history"][0]["tail"], "the agent this schedule runs on no longer exists");
  EXPECT_EQ(st["schedules"]["s4"]["enabled"], true);
  EXPECT_EQ(st["schedules"]["s5"]["history"][0]["outcome"], "completed");
  EXPECT_EQ(st["schedules"]["s5"]["history"][0]["tail"],
            "queued \u2014 and it replaced an earlier scheduled prompt this agent never came up to receive");
  int of_s5 = 0;
  for (const auto& p : st["agents"]["a3"]["_pending_prompts"]) {
    if (p["key"].get<std::string>().rfind("schedule:s5:", 0) != 0) continue;
    ++of_s5;
    EXPECT_NE(p["key"], "schedule:s5:0badc0de");
  }
  EXPECT_EQ(of_s5, 1);
  EXPECT_EQ(st["schedules"]["s6"]["history"][0]["outcome"], "skipped-precheck");
  EXPECT_EQ(st["schedules"]["s6"]["history"][0]["tail"], "precheck exceeded 2s and was stopped");
  EXPECT_FALSE(sleep_left("sleep 611"));
}

TEST(ScheduleHarness, StartUpSettlesAndASecondStartKeepsEverything) {
  const double now = now_s();
  Json due = schedule("due", "Due", "a2", now - 3600);
  Json queued = schedule("queued", "Queued", "a2", now + 7200);
  queued["queued"] = true;
  queued["deferred_at"] = 123;
  Json off = schedule("off", "Off", "a2", 5);
  off["enabled"] = false;
  Json odd = schedule("odd", "Odd", "a2", now - 3600);
  odd["spec"]["hours"] = 2.5;
  write_state({{"due", due}, {"queued", queued}, {"off", off}, {"odd", odd}}, {{"a2", agent("a2", "Ada")}});
  const std::string odd_text = odd.dump();

  {
    Harness h({"--schedule-pass-ms", "1000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(h.send_and_wait("quit"), 0);
  }
  Json st = saved();
  const Json& d = st["schedules"]["due"];
  ASSERT_EQ(d["history"].size(), 1u);
  EXPECT_EQ(d["history"][0]["outcome"], "skipped-missed");
  EXPECT_GT(d["next_fire_at"].get<double>(), now);
  EXPECT_EQ(st["schedules"]["queued"]["queued"], false);
  EXPECT_EQ(st["schedules"]["queued"]["deferred_at"], 0);
  EXPECT_EQ(st["schedules"]["off"]["next_fire_at"], 0);
  EXPECT_EQ(st["schedules"]["odd"].dump(), odd_text);
  EXPECT_TRUE(st["agents"]["a2"]["_pending_prompts"].empty());

  {
    Harness h({"--schedule-pass-ms", "1000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(h.send_and_wait("quit"), 0);
  }
  Json again = saved();
  EXPECT_EQ(again["schedules"], st["schedules"]);
  EXPECT_TRUE(again["agents"]["a2"]["_pending_prompts"].empty());
}

}  // namespace
