// The system folder chooser: the desktop portal on a private session bus,
// zenity as a fake program on PATH, and neither.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "dialogs/file_dialog.hpp"
#include "support/env.hpp"
#include "support/line_child.hpp"
#include "support/session_bus.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileDialog, ChooserOutputIsTextNeverInterpreted) {
  EXPECT_EQ(file_dialog::zenity_folder_argv("/usr/bin/zenity", "Choose a project folder"),
            (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--directory",
                                      "--title=Choose a project folder"}));
  EXPECT_EQ(file_dialog::first_line("/home/a b/x\n"), "/home/a b/x");
  EXPECT_EQ(file_dialog::first_line("/x\r\n/y\n"), "/x");
  EXPECT_EQ(file_dialog::first_line("\n/y\n"), std::nullopt);
  EXPECT_EQ(file_dialog::first_line(""), std::nullopt);

  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/me/My%20Project", "/home/me/My Project"},
      {"file://localhost/srv/x", "/srv/x"},
      {"file:///a%2Fb", "/a/b"},
      {"file:///bad%2", std::nullopt},
      {"file:///bad%zz", std::nullopt},
      {"file:///nul%00x", std::nullopt},
      {"file://elsewhere/x", std::nullopt},
      {"https://example.com/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_dialog::path_from_file_uri(c.uri), c.path) << c.uri;
  EXPECT_EQ(file_dialog::portal_request_path(":1.42", "wendrixab"),
            "/org/freedesktop/portal/desktop/request/1_42/wendrixab");
}

namespace {

// A session bus with the fake portal on it, made this process's bus.
struct PortalDesktop {
  test_support::SessionBus bus;
  std::optional<test_support::LineChild> portal;
  explicit PortalDesktop(const std::string& answer) {
    if (!bus.running()) return;
    portal.emplace(std::vector<std::string>{test_support::fake_exe("file_portal").string(), answer},
                   std::vector<std::string>{bus.env()});
    if (portal->read_line() != std::optional<std::string>("ready")) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  ~PortalDesktop() { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  bool ready() const { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }
};

// A fake zenity first on PATH: records its arguments one per line and
// prints `out` with status `status`.
struct FakeZenity {
  fs::path dir = test_support::sandbox() / "fake-bin";
  fs::path args = test_support::sandbox() / "zenity-args";
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  FakeZenity(const std::string& out, int status) {
    fs::create_directories(dir);
    const fs::path exe = dir / "zenity";
    test_support::write_file(exe, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() +
                                      "'\nprintf '%s' '" + out + "'\nexit " + std::to_string(status) + "\n");
    ::chmod(exe.c_str(), 0755);
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~FakeZenity() { ::setenv("PATH", old_path.c_str(), 1); }
};

}  // namespace

TEST(FileDialog, ThePortalAsksForAFolderAndItsAnswerIsDecoded) {
  PortalDesktop desk("file:///home/me/My%20Project");
  ASSERT_TRUE(desk.ready()) << "no private session bus";
  FakeZenity zenity("/from/zenity\n", 0);  // not asked while the portal answers
  std::atomic<bool> stop{false};
  const auto out = file_dialog::choose_folder("Choose a project folder", stop);
  EXPECT_TRUE(out.available);
  EXPECT_EQ(out.path, "/home/me/My Project");
  const auto call = desk.portal->read_line();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->rfind("open title=Choose a project folder directory=1 modal=1 token=wendrix", 0), 0u) << *call;
  EXPECT_FALSE(fs::exists(zenity.args));
}

TEST(FileDialog, CancellingThePortalChoosesNothing) {
  PortalDesktop desk("--cancel");
  ASSERT_TRUE(desk.ready()) << "no private session bus";
  FakeZenity zenity("/from/zenity\n", 0);
  std::atomic<bool> stop{false};
  const auto out = file_dialog::choose_folder("Choose a project folder", stop);
  EXPECT_TRUE(out.available);
  EXPECT_FALSE(out.path);
  EXPECT_FALSE(fs::exists(zenity.args));
}

TEST(FileDialog, WithoutAPortalZenityIsRunAsAnArgumentVector) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Shell syntax in the answer stays text.
  FakeZenity zenity("/tmp/a b;$(touch pwned)\n/second\n", 0);
  std::atomic<bool> stop{false};
  const auto out = file_dialog::choose_folder("Choose a project folder", stop);
  EXPECT_TRUE(out.available);
  EXPECT_EQ(out.path, "/tmp/a b;$(touch pwned)");
  EXPECT_EQ(test_support::read_file(zenity.args), "--file-selection\n--directory\n--title=Choose a project folder\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  FakeZenity cancelled("", 1);
  const auto none = file_dialog::choose_folder("Choose a project folder", stop);
  EXPECT_TRUE(none.available);
  EXPECT_FALSE(none.path);
}

TEST(FileDialog, WithNeitherNothingIsAsked) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path empty = test_support::sandbox() / "empty-bin";
  fs::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  std::atomic<bool> stop{false};
  const auto out = file_dialog::choose_folder("Choose a project folder", stop);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(out.available);
  EXPECT_FALSE(out.path);
}

TEST(FileDialog, APickRunsOnItsOwnThreadAndIsHandedOutOnce) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  FakeZenity zenity("/picked\n", 0);
  file_dialog::FolderPick pick;
  std::atomic<int> wakes{0};
  pick.start("Choose a project folder", [&] { ++wakes; });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::optional<file_dialog::Outcome> got;
  while (!got && std::chrono::steady_clock::now() < deadline) {
    got = pick.take();
    if (!got) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path, "/picked");
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_FALSE(pick.running());
  EXPECT_FALSE(pick.take());
}
