#include "core/state/crash_marker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/env.hpp"

namespace fs = std::filesystem;

namespace {

pid_t gone_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace

TEST(CrashMarker, ClaimsAndReportsOnlyGoneProcesses) {
  fs::path state = test_support::program_root() / "state.json";
  fs::path marker = test_support::program_root() / "state.json.running";
  EXPECT_EQ(core::crash_marker::marker_path(state), marker);

  struct Case {
    std::string content;
    bool unclean;
  } cases[] = {
      {"", false},
      {"not json", false},
      {R"({"pid":0})", false},
      {R"({"pid":-5})", false},
      {R"({"pid":1.5})", false},
      {R"({"pid":"123"})", false},
      {R"({"started_unix":1})", false},
      {R"({"pid":4294967296})", false},
      {R"({"pid":)" + std::to_string(::getpid()) + "}", false},
      {R"({"pid":)" + std::to_string(::getppid()) + "}", false},  // alive, same user
      {R"({"pid":)" + std::to_string(gone_pid()) + R"(,"started_unix":5})", true},
      {R"({"pid":4294967295})", true},  // cannot name a live process
  };
  for (const auto& c : cases) {
    test_support::write_file(marker, c.content);
    EXPECT_EQ(core::crash_marker::read_and_claim(state), c.unclean) << c.content;
    std::string now = test_support::read_file(marker);
    std::string prefix = R"({"pid":)" + std::to_string(::getpid()) + R"(,"started_unix":)";
    EXPECT_EQ(now.rfind(prefix, 0), 0u) << now;
    EXPECT_EQ(now.back(), '}');
  }
  struct stat st;
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Reported once: the claim replaced the marker.
  test_support::write_file(marker, R"({"pid":)" + std::to_string(gone_pid()) + "}");
  EXPECT_TRUE(core::crash_marker::read_and_claim(state));
  EXPECT_FALSE(core::crash_marker::read_and_claim(state));

  core::crash_marker::clear(state);
  EXPECT_FALSE(fs::exists(marker));
  core::crash_marker::clear(state);  // nothing to remove: silent
  EXPECT_FALSE(core::crash_marker::read_and_claim(state));
}

TEST(CrashMarker, MissingMarkerIsClean) {
  fs::path state = test_support::program_root() / "state.json";
  EXPECT_FALSE(core::crash_marker::read_and_claim(state));
  EXPECT_TRUE(fs::exists(core::crash_marker::marker_path(state)));
}

TEST(CrashMarker, FailedClaimStillGivesTheVerdict) {
  fs::path state = test_support::sandbox() / "no-such-folder" / "state.json";
  EXPECT_FALSE(core::crash_marker::read_and_claim(state));  // logs a warning, carries on
  EXPECT_FALSE(fs::exists(state.parent_path()));
  core::crash_marker::clear(state);
}
