// The frame counter, and the real window left alone: once it has settled it
// draws nothing.
#include "frame/frame_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(IdleRun, ParsesSecondsAndSettling) {
  struct Case {
    const char* text;
    std::optional<std::pair<double, double>> run;
  } cases[] = {
      {"10", std::pair{10.0, 3.0}}, {"4,2", std::pair{4.0, 2.0}}, {"2.5,0", std::pair{2.5, 0.0}},
      {nullptr, {}},                {"", {}},                     {"0", {}},
      {"-1", {}},                   {"ten", {}},                  {"4,", {}},
      {"4,x", {}},                  {"4 s", {}},                  {"4,-1", {}},
  };
  for (const auto& c : cases) {
    const auto run = frame_log::parse_idle_run(c.text);
    ASSERT_EQ(run.has_value(), c.run.has_value()) << (c.text ? c.text : "(unset)");
    if (run) {
      EXPECT_EQ(run->seconds, c.run->first) << c.text;
      EXPECT_EQ(run->settle, c.run->second) << c.text;
    }
  }
}

std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

TEST(FrameLog, NamesTheCausesOfEachFrameAndSumsEachSecond) {
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  frame_log::FrameLog log(true, std::nullopt, out);
  const auto t0 = frame_log::Clock::now();
  const frame_log::Cause blink{"/x/src/window/termview/termview.cpp", 1319};
  log.frame({frame_log::Cause::named("input: button"), blink}, t0);
  log.frame({blink}, t0 + 400ms);
  log.frame({}, t0 + 1500ms);  // the first frame of the next second ends the one before
  const std::string text = read_all(out);
  std::fclose(out);
  EXPECT_NE(text.find("frame-log frame 1 at 0.000 s: input: button window/termview/termview.cpp:1319\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("frame-log frame 3 at 1.500 s: (nothing named)\n"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("frame-log second 0: 2 frames, cpu [0-9.]+ s; asked by "
                                                 "window/termview/termview.cpp:1319 x2, input: button x1\n")))
      << text;
}

TEST(FrameLog, TheIdleCountTakesOnlyFramesAfterSettling) {
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  frame_log::FrameLog log(false, frame_log::IdleRun{2, 1}, out);
  const auto t0 = frame_log::Clock::now();
  log.frame({}, t0);
  EXPECT_EQ(log.wake_by(), t0 + 1s);  // the count's start
  log.frame({}, t0 + 500ms);
  EXPECT_FALSE(log.idle_done(t0 + 1s));
  EXPECT_EQ(log.wake_by(), t0 + 3s);  // its end
  log.frame({}, t0 + 2s);
  EXPECT_FALSE(log.idle_done(t0 + 2900ms));
  EXPECT_TRUE(log.idle_done(t0 + 3s));
  EXPECT_FALSE(log.wake_by());
  const std::string text = read_all(out);
  std::fclose(out);
  EXPECT_NE(text.find("frame-log idle: 1 frames in 2.0 s after 1.0 s settling, cpu "), std::string::npos) << text;
  EXPECT_EQ(text.find("frame-log frame"), std::string::npos) << text;  // no per-frame lines without the log switch
}

// The real executable on fresh roots, left alone under the test X server,
// counting frames for a few seconds once it has settled. It runs alone: a
// window of another test opening or closing over it exposes it, which is a
// real reason to draw.
class IdleWindowSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
    fs::create_directories(test_support::sandbox() / "tmp");
  }
  // The idle line and the whole log of one run.
  std::pair<std::optional<long>, std::string> idle_frames() {
    const auto r = test_support::run_program(
        {test_support::wendrix_exe().string()},
        {"WENDRIX_FRAME_LOG=1", "WENDRIX_IDLE_RUN=4,6", "TMPDIR=" + (test_support::sandbox() / "tmp").string()}, {},
        60s);
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    if (!std::regex_search(r.err, m, std::regex("frame-log idle: ([0-9]+) frames in 4.0 s"))) return {std::nullopt, r.err};
    return {std::stol(m[1]), r.err};
  }
};

TEST_F(IdleWindowSerial, DrawsNothingWithoutAWorkspace) {
  const auto [frames, log] = idle_frames();
  ASSERT_TRUE(frames) << log;
  EXPECT_NE(log.find("frame-log frame 1 at 0.000 s"), std::string::npos) << log;
  EXPECT_EQ(*frames, 0) << log;
}

TEST_F(IdleWindowSerial, DrawsNothingWithAWorkspaceOfThreeStoppedAgents) {
  using Json = nlohmann::ordered_json;
  fs::create_directories(test_support::sandbox() / "project");
  auto agent = [&](const char* id, const char* name) {
    return Json{{"id", id}, {"workspace_id", "w1"}, {"name", name}, {"engine", "claude-code"}, {"status", "idle"}};
  };
  const Json state = {{"workspaces",
                       {{"w1",
                         {{"id", "w1"},
                          {"name", "Demo"},
                          {"path", (test_support::sandbox() / "project").string()},
                          {"engine", "claude-code"}}}}},
                      {"agents", {{"a1", agent("a1", "Ada")}, {"a2", agent("a2", "Grace")}, {"a3", agent("a3", "Lin")}}}};
  test_support::write_file(test_support::program_root() / "state.json", state.dump());
  const auto [frames, log] = idle_frames();
  ASSERT_TRUE(frames) << log;
  EXPECT_EQ(*frames, 0) << log;
}

}  // namespace
