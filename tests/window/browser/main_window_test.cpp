// The real executable's main window under the test X server: screenshot
// mode, the graphics backend verdict in the log, and window memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/state/crash_marker.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "theme/active.hpp"
#include "theme/builtin.hpp"
#include "util/png.hpp"
#include "frame/window_memory.hpp"

// Last: Xlib defines short macros that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_window.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::close_window_and_display;
using test_support::ignore_x_errors;
using test_support::wait_for_window_of;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

pid_t spawn_wendrix(const fs::path& out, const fs::path& err) {
  return test_support::spawn_logged({test_support::wendrix_exe().string()}, out, err);
}

RunResult run_wendrix(std::chrono::seconds limit = 60s) {
  fs::path out = test_support::sandbox() / "out.txt", err = test_support::sandbox() / "err.txt";
  pid_t pid = spawn_wendrix(out, err);
  EXPECT_GT(pid, 0);
  RunResult r;
  r.status = test_support::wait_exit(pid, limit);
  r.out = test_support::read_file(out);
  r.err = test_support::read_file(err);
  return r;
}

void screenshot_env(const char* scene, const char* size) {
  setenv("TMPDIR", test_support::sandbox().c_str(), 1);
  setenv("WENDRIX_SHOTDUMP", scene, 1);
  if (size) setenv("WENDRIX_SHOTDUMP_SIZE", size, 1);
}

// The picture's path as the mode reports it ("" when it reported none).
fs::path shot_path(const RunResult& r) {
  const std::string written = "SHOTDUMP written to ";
  const auto at = r.out.find(written);
  if (at == std::string::npos) return {};
  return r.out.substr(at + written.size(), r.out.find('\n', at) - at - written.size());
}

std::array<int, 3> rgb_at(const util::png::Image& img, int x, int y) {
  const auto* p = img.rgba.data() + (std::size_t(y) * img.width + x) * 4;
  return {p[0], p[1], p[2]};
}

// The sandbox goes after each test; the temporary folder must not point into it.
class MainWindow : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("TMPDIR"); }
};

}  // namespace

TEST_F(MainWindow, ScreenshotModeWritesThePictureAtTheGivenSize) {
  screenshot_env("empty window", "1200x800");
  // A link planted where another user expects the picture leads nowhere.
  const fs::path victim = test_support::sandbox() / "victim.txt";
  test_support::write_file(victim, "keep me");
  fs::create_symlink(victim, test_support::sandbox() / "wendrix_shotdump_empty-window.png");
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test_support::read_file(victim), "keep me");
  EXPECT_NE(r.out.find("SHOTDUMP window size 1200x800\n"), std::string::npos) << r.out;
  const fs::path png = shot_path(r);
  ASSERT_FALSE(png.empty()) << r.out;
  EXPECT_EQ(png.filename(), "wendrix_shotdump_empty-window.png");
  EXPECT_EQ(png.parent_path().parent_path(), test_support::sandbox());
  EXPECT_EQ(png.parent_path().filename().string().rfind("wendrix-shotdump-", 0), 0u) << png;
  EXPECT_EQ(fs::symlink_status(png).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(png.parent_path()).permissions(), fs::perms::owner_all);
  // Standard output carries only the mode's own lines.
  for (std::size_t at = 0; at < r.out.size();) {
    EXPECT_EQ(r.out.compare(at, 9, "SHOTDUMP "), 0) << r.out;
    at = r.out.find('\n', at) + 1;
  }
  // The core starts before the window and the window reaches it.
  EXPECT_NE(r.err.find("core: native server listening on 127.0.0.1:"), std::string::npos) << r.err;

  auto bytes = test_support::read_file(png);
  auto img = util::png::decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 1200u);
  EXPECT_EQ(img->height, 800u);
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(got[i] - want[i]) > 3) return false;
    }
    return true;
  };
  // The default theme's colours: the sidebar's fill on the left, the app
  // background's gradient at the bottom right.
  const auto pal = theme::RuntimePalette::from_definition(theme::ThemeDefinition());
  auto rgb = [](theme::Color32 c) { return std::array<int, 3>{c.r, c.g, c.b}; };
  EXPECT_TRUE(near(rgb_at(*img, 130, 400), rgb(pal.panel)));
  EXPECT_TRUE(near(rgb_at(*img, 1196, 796), rgb(pal.background)));
  // With a back end there is no connection issue (written in the error colour).
  int error_pixels = 0;
  for (int y = 0; y < 800; ++y)
    for (int x = 300; x < 1200; ++x) error_pixels += near(rgb_at(*img, x, y), rgb(pal.error));
  EXPECT_EQ(error_pixels, 0);
  // The wordmark's icon, its bright letter at the sidebar's top left.
  bool icon_found = false;
  for (int x = 22; x < 56 && !icon_found; ++x) icon_found = rgb_at(*img, x, 42)[2] > 200;
  EXPECT_TRUE(icon_found);
  // Screenshot mode keeps no window memory.
  EXPECT_FALSE(fs::exists(test_support::data_root() / "window.ron"));
}

TEST_F(MainWindow, ScreenshotFailsLoudlyWhenThePictureCannotBeWritten) {
  screenshot_env("blocked", nullptr);
  // A temporary folder nobody can create a folder in makes the write fail.
  setenv("TMPDIR", "/proc", 1);
  RunResult r = run_wendrix();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("SHOTDUMP could not write "), std::string::npos) << r.out;
}

TEST_F(MainWindow, UnavailableBackendPreferenceFallsBackToAutomatic) {
  screenshot_env("backend", nullptr);
  test_support::write_file(test_support::program_root() / ".wendrix_ui.json",
                           "{\n  \"wendrix.graphics-backend\": \"vulkan\"\n}\n");
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("graphics backend Vulkan is not in this build; using Automatic"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(test_support::app_data_dir() / "Wendrix" / "gpu-backend.attempt"));
}

namespace {

// The TCP ports on which the process itself (not its children) listens: its
// socket descriptors matched against the listening sockets of its network
// namespace.
std::set<int> listening_ports(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "net" / table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode)) ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

}  // namespace

TEST_F(MainWindow, ScreenshotRunOverATeamListensOnlyOnTheCoresPort) {
  // Two workspaces; agents holding mail, failed, finished, working and
  // without a goal task; once with the phone companion off, once with it
  // switched on in the settings (its listener still binds nothing).
  nlohmann::ordered_json state = nlohmann::ordered_json::parse(R"({
    "workspaces":{"w1":{"id":"w1","name":"One"},"w2":{"id":"w2","name":"Two"}},
    "agents":{
      "a1":{"id":"a1","workspace_id":"w1","name":"Mail","engine":"codex","mail_hold_count":2},
      "a2":{"id":"a2","workspace_id":"w1","name":"Broke","engine":"codex","task":"fix the build"},
      "a3":{"id":"a3","workspace_id":"w2","name":"Done","engine":"claude-code"},
      "a4":{"id":"a4","workspace_id":"w2","name":"Busy","engine":"opencode"},
      "a5":{"id":"a5","workspace_id":"w2","name":"Off","engine":"codex"}},
    "goals":{
      "g1":{"id":"g1","workspace_id":"w1","created_at":1,"tasks":[
        {"id":"t1","assignee_id":"a2","status":"failed"},{"id":"t0","assignee_id":"x","status":"pending"}]},
      "g2":{"id":"g2","workspace_id":"w2","created_at":2,"tasks":[
        {"id":"t3","assignee_id":"a3","status":"completed"},{"id":"t4","assignee_id":"a4","status":"working"},
        {"id":"t9","assignee_id":"x","status":"pending"}]}}})");
  for (const bool companion : {false, true}) {
    if (companion) state["companion"] = {{"enabled", true}, {"port", 38756}};
    test_support::write_file(test_support::program_root() / "state.json", state.dump());
    screenshot_env("toolbar-grid", nullptr);
    const fs::path out = test_support::sandbox() / "out.txt", err = test_support::sandbox() / "err.txt";
    const pid_t pid = spawn_wendrix(out, err);
    ASSERT_GT(pid, 0);
    std::set<int> seen;
    int status = -1;
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      const std::set<int> now = listening_ports(pid);
      seen.insert(now.begin(), now.end());
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (status == -1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    const std::string o = test_support::read_file(out), e = test_support::read_file(err);
    ASSERT_EQ(status, 0) << e;
    EXPECT_NE(o.find("SHOTDUMP written to "), std::string::npos) << o;
    const std::string listening = "core: native server listening on 127.0.0.1:";
    const auto at = e.find(listening);
    ASSERT_NE(at, std::string::npos) << e;
    const int core_port = std::stoi(e.substr(at + listening.size()));
    EXPECT_EQ(seen, std::set<int>{core_port}) << "companion " << companion;
    if (companion) EXPECT_NE(e.find("not listening on 127.0.0.1:38756"), std::string::npos) << e;
  }
}

TEST_F(MainWindow, BackendThatDrewNoFrameLastTimeFallsBackAndTheMarkerGoes) {
  screenshot_env("marker", nullptr);
  test_support::write_file(test_support::program_root() / ".wendrix_ui.json",
                           "{\n  \"wendrix.graphics-backend\": {\"opengl\": null}\n}\n");
  fs::path marker = test_support::app_data_dir() / "Wendrix" / "gpu-backend.attempt";
  test_support::write_file(marker, "\"opengl\"");
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("graphics backend OpenGl did not reach a frame last launch; using Automatic"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(marker));

  // OpenGL as the preference with no marker: used, marked, and the first
  // frame removes the marker again.
  r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("graphics backend OpenGl"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(MainWindow, FirstLaunchFitsTheWindowAndRemembersItOnClose) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "needs the test X server";
  XSetErrorHandler(ignore_x_errors);
  const int screen_w = DisplayWidth(d, DefaultScreen(d));
  const int screen_h = DisplayHeight(d, DefaultScreen(d));
  fs::path out = test_support::sandbox() / "out.txt", err = test_support::sandbox() / "err.txt";
  pid_t pid = spawn_wendrix(out, err);
  ASSERT_GT(pid, 0);

  // Wait for the window, let it fit itself, then close it as a user would.
  const Window w = wait_for_window_of(d, pid);
  ASSERT_NE(w, 0u) << test_support::read_file(err);
  auto want = window_memory::first_launch_target({float(screen_w), float(screen_h)});
  XWindowAttributes attr{};
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    XGetWindowAttributes(d, w, &attr);
    if (attr.width == int(want.x) && attr.height == int(want.y)) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(attr.width, int(want.x));
  EXPECT_EQ(attr.height, int(want.y));

  close_window_and_display(d, w);

  // No tray host on this desktop: the close is not turned into hiding, the
  // one-time notice is never asked, and the core saves and ends cleanly.
  EXPECT_EQ(test_support::wait_exit(pid, 30s), 0) << test_support::read_file(err);
  const auto prefs = nlohmann::ordered_json::parse(test_support::read_file(test_support::program_root() / ".wendrix_ui.json"));
  EXPECT_FALSE(prefs.contains("wendrix.tray-first-hide-confirmed"));
  EXPECT_TRUE(prefs.value("wendrix.tray-enabled", true));
  const fs::path state = test_support::program_root() / "state.json";
  EXPECT_TRUE(fs::exists(state));
  EXPECT_FALSE(fs::exists(core::crash_marker::marker_path(state)));
  auto memory = window_memory::read(test_support::data_root() / "window.ron");
  ASSERT_TRUE(memory);
  ASSERT_TRUE(memory->inner_size);
  EXPECT_EQ(*memory->inner_size, want);
  EXPECT_TRUE(memory->inner_position);
}

// ---- fixture scenes ("fx-") and the theme's fonts ---------------------------

namespace {

util::png::Image shot(const RunResult& r) {
  auto bytes = test_support::read_file(shot_path(r));
  auto img = util::png::decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(img) << (img ? "" : img.error());
  return img ? *img : util::png::Image{};
}

fs::path user_fonts() {
  fs::path p = fs::path(std::getenv("XDG_DATA_HOME")) / "fonts";
  fs::create_directories(p);
  return p;
}

std::optional<fs::path> installed_face(const char* name) {
  for (fs::recursive_directory_iterator it("/usr/share/fonts"), end; it != end; ++it) {
    if (it->path().filename() == name) return it->path();
  }
  return std::nullopt;
}

int brightness(std::array<int, 3> c) { return c[0] + c[1] + c[2]; }

}  // namespace

TEST_F(MainWindow, UserFontFacesAreInstalledAndLogged) {
  auto sans = installed_face("DejaVuSans.ttf"), mono = installed_face("DejaVuSansMono.ttf");
  ASSERT_TRUE(sans && mono) << "needs fonts-dejavu-core";
  if (installed_face("InterVariable.ttf") || installed_face("CascadiaCode.ttf")) GTEST_SKIP() << "system faces win";
  fs::copy_file(*sans, user_fonts() / "InterVariable.ttf");
  fs::copy_file(*mono, user_fonts() / "CascadiaCode.ttf");
  screenshot_env("fx-text-styles", nullptr);
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("theme: installed UI font from " + (user_fonts() / "InterVariable.ttf").string()),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("theme: installed mono font from " + (user_fonts() / "CascadiaCode.ttf").string()),
            std::string::npos)
      << r.err;
}

TEST_F(MainWindow, UnreadableFontChoicesAreSkipped) {
  if (installed_face("InterVariable.ttf")) GTEST_SKIP() << "the system's own InterVariable.ttf wins";
  const fs::path chosen = user_fonts() / "InterVariable.ttf";
  std::string junk(4096, '\0');
  std::mt19937 rng(11);
  for (char& c : junk) c = char(rng());
  for (bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "folder" : "random bytes");
    fs::remove_all(chosen);
    if (folder) fs::create_directories(chosen);
    else test_support::write_file(chosen, junk);
    screenshot_env("fx-card", nullptr);
    RunResult r = run_wendrix();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("theme: could not read " + chosen.string() + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("theme: installed UI font from " + chosen.string()), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(shot_path(r))) << r.out;
  }
}

TEST_F(MainWindow, UnknownFixtureIsTheBackdropAlone) {
  screenshot_env("fx-bars-none", "1000x680");
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  auto img = shot(r);
  ASSERT_EQ(img.width, 1000u);
  const std::uint32_t first = *reinterpret_cast<const std::uint32_t*>(img.rgba.data());
  std::size_t other = 0;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    other += *reinterpret_cast<const std::uint32_t*>(img.rgba.data() + i) != first;
  }
  EXPECT_EQ(other, 0u);
}

TEST_F(MainWindow, CardFixtureIsCentredOnAFlatBackdrop) {
  screenshot_env("fx-card", "1000x680");
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  auto img = shot(r);
  ASSERT_EQ(img.width, 1000u);
  ASSERT_EQ(img.height, 680u);
  const auto corner = rgb_at(img, 0, 0);
  EXPECT_EQ(rgb_at(img, 999, 0), corner);
  EXPECT_EQ(rgb_at(img, 0, 679), corner);
  EXPECT_EQ(rgb_at(img, 999, 679), corner);
  EXPECT_NE(rgb_at(img, 500, 340), corner);
  EXPECT_EQ(rgb_at(img, 500, 340 - 70), corner);  // just outside the 120-point card
}

TEST_F(MainWindow, SoftShadowFixtureFallsBelowThePanelAndPinnedTimeRepeats) {
  screenshot_env("fx-soft-shadow", "1000x680");
  setenv("WENDRIX_SHOTDUMP_TIME", "12.5", 1);
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = test_support::read_file(shot_path(r));
  auto img = shot(r);
  const auto backdrop = rgb_at(img, 0, 0);
  // The 400 x 300 panel spans 300..700 by 190..490.
  EXPECT_LT(brightness(rgb_at(img, 500, 500)), brightness(backdrop));
  EXPECT_EQ(rgb_at(img, 500, 180), backdrop);
  EXPECT_EQ(rgb_at(img, 750, 340), backdrop);
  EXPECT_EQ(rgb_at(img, 250, 340), backdrop);

  r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test_support::read_file(shot_path(r)), first);
  unsetenv("WENDRIX_SHOTDUMP_TIME");
}

// ---- border effect fixtures ("fx-ring-") -----------------------------------

namespace {

// The 200 x 120 card of "fx-card" in a 1000 x 680 window: distance from a
// pixel centre to its rounded outline (radius 8).
float card_distance(int x, int y) {
  const float qx = std::abs(x + 0.5f - 500) - 100 + 8, qy = std::abs(y + 0.5f - 340) - 60 + 8;
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - 8;
}

util::png::Image ring_shot(const std::string& scene, const char* time = "2") {
  screenshot_env(scene.c_str(), "1000x680");
  setenv("WENDRIX_SHOTDUMP_TIME", time, 1);
  RunResult r = run_wendrix();
  unsetenv("WENDRIX_SHOTDUMP_TIME");
  EXPECT_EQ(r.status, 0) << scene << ": " << r.err;
  auto img = shot(r);
  EXPECT_EQ(img.width, 1000u) << scene;
  return img;
}

struct Compared {
  std::size_t outside_differ = 0;  // more than 1 point outside the card
  std::size_t near_edge_differ = 0;  // within 12 points inside the outline
  std::size_t differ = 0;
};

Compared compare_with_card(const util::png::Image& card, const util::png::Image& img) {
  Compared c;
  if (img.width != card.width || img.height != card.height) return c;
  for (int y = 0; y < int(img.height); ++y) {
    for (int x = 0; x < int(img.width); ++x) {
      if (rgb_at(img, x, y) == rgb_at(card, x, y)) continue;
      ++c.differ;
      const float d = card_distance(x, y);
      if (d > 1) ++c.outside_differ;
      else if (d > -12) ++c.near_edge_differ;
    }
  }
  return c;
}

}  // namespace

TEST_F(MainWindow, InnerRingFixturesStayOnTheCard) {
  const auto card = ring_shot("fx-card");
  for (const char* name : {"rotate", "metal", "dash", "shimmer", "scan", "ripple", "tide", "motes"}) {
    SCOPED_TRACE(name);
    const Compared c = compare_with_card(card, ring_shot(std::string("fx-ring-") + name));
    EXPECT_EQ(c.outside_differ, 0u);
    EXPECT_GT(c.near_edge_differ, 0u);
  }
}

TEST_F(MainWindow, HaloRingFixturesDifferFromTheCard) {
  const auto card = ring_shot("fx-card");
  for (const char* name : {"electric", "trace", "flame", "aurora", "prism", "ember", "starlight"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(compare_with_card(card, ring_shot(std::string("fx-ring-") + name)).differ, 0u);
  }
}

TEST_F(MainWindow, NeonHaloOnlyWhenItMayBleed) {
  const auto card = ring_shot("fx-card");
  EXPECT_GT(compare_with_card(card, ring_shot("fx-ring-neon")).outside_differ, 0u);
  const Compared kept = compare_with_card(card, ring_shot("fx-ring-neon-no-bleed"));
  EXPECT_EQ(kept.outside_differ, 0u);
  EXPECT_GT(kept.near_edge_differ, 0u);
}

TEST_F(MainWindow, RingFixtureFollowsThePinnedClock) {
  auto bytes = [](const char* time) {
    screenshot_env("fx-ring-rotate", "1000x680");
    setenv("WENDRIX_SHOTDUMP_TIME", time, 1);
    RunResult r = run_wendrix();
    unsetenv("WENDRIX_SHOTDUMP_TIME");
    EXPECT_EQ(r.status, 0) << r.err;
    return test_support::read_file(shot_path(r));
  };
  const std::string hour_later = bytes("3700");
  EXPECT_FALSE(hour_later.empty());
  EXPECT_EQ(hour_later, bytes("100"));
  EXPECT_NE(bytes("1"), bytes("2"));
}

namespace {

RunResult run_fx_bench(const std::string& args) {
  RunResult r;
  const fs::path err = test_support::sandbox() / "bench-err.txt";
  const std::string cmd = std::string(WENDRIX_BINARY_DIR) + "/bench/fx-bench " + args + " 2>" + err.string();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = test_support::read_file(err);
  return r;
}

}  // namespace

TEST(FxBench, ListsRunsAndRejectsScenes) {
  RunResult r = run_fx_bench("--list");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("soft-shadow\n"), std::string::npos) << r.out;
  r = run_fx_bench("--scene nosuch");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("soft-shadow"), std::string::npos) << r.err;
  r = run_fx_bench("--scene soft-shadow --frames 5 --panes 4 --window 1000x700");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("soft-shadow: with ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" ms/frame, without "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(4 panes of 320x200 pt, window 1000x700, 5 frames)"), std::string::npos) << r.out;
}

TEST(FxBench, RingScenes) {
  RunResult r = run_fx_bench("--list");
  ASSERT_EQ(r.status, 0);
  for (const char* name : {"rotate", "metal", "electric", "dash", "trace", "shimmer", "flame", "aurora", "scan",
                           "neon", "prism", "ripple", "ember", "starlight", "tide", "motes"}) {
    EXPECT_NE(r.out.find(std::string("ring-") + name + "\n"), std::string::npos) << name;
  }
  EXPECT_EQ(r.out.find("no-bleed"), std::string::npos) << r.out;
  r = run_fx_bench("--scene ring-rotate --frames 5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("ring-rotate: with ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" ms/frame, without "), std::string::npos) << r.out;
}

// ---- frosted glass fixtures ("fx-frost-", "fx-frame-") ---------------------

namespace {

// Signed distance from a pixel centre to a rounded rectangle's outline.
float rounded_distance(int x, int y, float min_x, float min_y, float max_x, float max_y, float r) {
  const float cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
  const float qx = std::abs(x + 0.5f - cx) - (max_x - min_x) / 2 + r;
  const float qy = std::abs(y + 0.5f - cy) - (max_y - min_y) / 2 + r;
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

}  // namespace

TEST_F(MainWindow, FrostPaneBlursTheLeftPaneAndGreysTheRight) {
  const auto stripes = ring_shot("fx-frost-stripes");
  const auto panes = ring_shot("fx-frost-pane");
  ASSERT_EQ(panes.width, stripes.width);
  ASSERT_EQ(panes.height, 680u);
  // The 300 x 160 panes: 180..480 and 520..820 by 260..420, radius 8.
  std::size_t outside_differ = 0, left = 0, left_differ = 0, right = 0, right_coloured = 0;
  for (int y = 0; y < 680; ++y) {
    for (int x = 0; x < 1000; ++x) {
      const auto a = rgb_at(stripes, x, y), b = rgb_at(panes, x, y);
      const bool in_left_box = x >= 178 && x < 482 && y >= 258 && y < 422;
      const bool in_right_box = x >= 518 && x < 822 && y >= 258 && y < 422;
      if (!in_left_box && !in_right_box) {
        outside_differ += a != b;
        continue;
      }
      if (in_left_box && rounded_distance(x, y, 180, 260, 480, 420, 8) < -1) {
        ++left;
        left_differ += a != b;
      }
      if (in_right_box && rounded_distance(x, y, 520, 260, 820, 420, 8) < -1) {
        ++right;
        const int lo = std::min({b[0], b[1], b[2]}), hi = std::max({b[0], b[1], b[2]});
        right_coloured += hi - lo > 1;
      }
    }
  }
  EXPECT_EQ(outside_differ, 0u);
  EXPECT_GT(left, 40000u);
  EXPECT_GT(left_differ, left * 9 / 10);
  EXPECT_GT(right, 40000u);
  EXPECT_EQ(right_coloured, 0u);
}

TEST_F(MainWindow, FrostStripesShowFourColours) {
  const auto img = ring_shot("fx-frost-stripes");
  std::set<std::array<int, 3>> colours;
  for (int x = 0; x < 1000; ++x) colours.insert(rgb_at(img, x, 340));
  EXPECT_GE(colours.size(), 4u);
}

TEST_F(MainWindow, EveryGlassFrameFixtureStaysAroundItsFrame) {
  const auto stripes = ring_shot("fx-frost-stripes");
  // The 300 x 160 frame spans 350..650 by 260..420.
  for (const char* name : {"inset", "toolbar", "topbar", "sidebar", "usage-card", "workspace-titlebar",
                           "selectable-compact", "selectable-compact-selected", "agent-card", "modal",
                           "modal-viewport"}) {
    SCOPED_TRACE(name);
    const auto img = ring_shot(std::string("fx-frame-") + name);
    ASSERT_EQ(img.width, stripes.width);
    std::size_t inside_differ = 0, far_differ = 0;
    for (int y = 0; y < 680; ++y) {
      for (int x = 0; x < 1000; ++x) {
        const bool differ = rgb_at(img, x, y) != rgb_at(stripes, x, y);
        if (x >= 352 && x < 648 && y >= 262 && y < 418) inside_differ += differ;
        else if (x < 290 || x >= 710 || y < 200 || y >= 480) far_differ += differ;
      }
    }
    EXPECT_GT(inside_differ, 296u * 156u / 2);
    EXPECT_EQ(far_differ, 0u);
  }
}

TEST_F(MainWindow, GlassFrameFixtureRepeatsByteForByte) {
  auto bytes = [] {
    screenshot_env("fx-frame-agent-card", "1000x680");
    RunResult r = run_wendrix();
    EXPECT_EQ(r.status, 0) << r.err;
    return test_support::read_file(shot_path(r));
  };
  const std::string first = bytes();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(bytes(), first);
}

TEST(FxBench, FrostPanes) {
  RunResult r = run_fx_bench("--list");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("frost-panes\n"), std::string::npos) << r.out;
  r = run_fx_bench("--scene frost-panes --frames 5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("frost-panes: with ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" ms/frame, without "), std::string::npos) << r.out;
}

// ---- preferences and theme through whole runs ------------------------------

namespace {

// Mean red minus mean blue over the picture.
double red_over_blue(const util::png::Image& img) {
  double r = 0, b = 0;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    r += img.rgba[i];
    b += img.rgba[i + 2];
  }
  const double n = double(img.rgba.size() / 4);
  return (r - b) / (n ? n : 1);
}

}  // namespace

TEST_F(MainWindow, FreshRootsGetAPreferenceFileAndTheCoolDefaultTheme) {
  screenshot_env("bars-main", "1000x680");
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SHOTDUMP written to "), std::string::npos) << r.out;
  const fs::path prefs = test_support::program_root() / ".wendrix_ui.json";
  const std::string text = test_support::read_file(prefs);
  auto doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(doc["wendrix.activity-sounds"], true);
  EXPECT_EQ(text, doc.dump(2) + "\n");
  EXPECT_FALSE(fs::exists(prefs.string() + ".tmp"));
  EXPECT_LT(red_over_blue(shot(r)), 0);  // "graphite-glass"
  // The built-in background media, of the carried asset's size.
  const fs::path video = test_support::data_root() / "backgrounds" / "builtin-campfire.mp4";
  ASSERT_TRUE(fs::exists(video));
  EXPECT_EQ(fs::file_size(video), theme::campfire_video().size());
}

TEST_F(MainWindow, AStoredPreferenceFileKeepsItsMembersAndTheirOrder) {
  using nlohmann::ordered_json;
  const ordered_json bad_theme = ordered_json::parse(R"({"id":"broken","frost":"much"})");
  ordered_json doc = {{"wendrix.activity-sounds", false},
                      {"wendrix.themes",
                       {{"selected_id", "ember-signal"}, {"custom_themes", ordered_json::array({bad_theme})}, {"performance_mode", false}}},
                      {"wendrix.tray-enabled", "false"},
                      {"wendrix.keep-awake", false},
                      {"wendrix.time-format", "12-hour"},
                      {"wendrix.grid-settings.w1", {{"view", "focus"}}},
                      {"wendrix.alert-volume", 0.4},
                      {"zzz.other", {1, 2, 3}},
                      {"wendrix.selected-workspace", "w9"},
                      {"agent_resource_button_metrics", {{"a1", {"cpu"}}}}};
  const fs::path prefs = test_support::program_root() / ".wendrix_ui.json";
  test_support::write_file(prefs, doc.dump(2) + "\n");
  screenshot_env("bars-main", "1000x680");
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  // Same members, order and values, but the selection: "w9" names no
  // workspace of this (empty) state, so none is selected and stored.
  doc["wendrix.selected-workspace"] = "";
  EXPECT_EQ(ordered_json::parse(test_support::read_file(prefs)), doc);
  EXPECT_GT(red_over_blue(shot(r)), 0);  // "wildfire"
}

TEST_F(MainWindow, ADamagedPreferenceFileIsReplacedByAnObject) {
  const fs::path prefs = test_support::program_root() / ".wendrix_ui.json";
  for (const char* text : {"[]", "{oops"}) {
    SCOPED_TRACE(text);
    test_support::write_file(prefs, text);
    screenshot_env("bars-main", "1000x680");
    RunResult r = run_wendrix();
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = nlohmann::ordered_json::parse(test_support::read_file(prefs));
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["wendrix.activity-sounds"], true);
  }
}

// ---- the delete confirmation in a whole run ----------------------------------

namespace {

// Mean absolute channel difference of two pictures over a rectangle.
double mean_diff(const util::png::Image& a, const util::png::Image& b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const auto p = rgb_at(a, x, y), q = rgb_at(b, x, y);
      for (int i = 0; i < 3; ++i) sum += std::abs(p[i] - q[i]);
      n += 3;
    }
  }
  return n ? sum / double(n) : 0;
}

}  // namespace

TEST_F(MainWindow, WorkspaceDeleteSceneShowsTheDialogAndDeletesNothing) {
  const fs::path project = test_support::sandbox() / "demo-project";
  fs::create_directories(project);
  nlohmann::ordered_json state = {
      {"workspaces", {{"w1", {{"id", "w1"}, {"name", "  Demo  "}, {"path", project.string()}}}}},
      {"agents", {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ada"}}}}}};
  test_support::write_file(test_support::program_root() / "state.json", state.dump());
  setenv("WENDRIX_SHOTDUMP_TIME", "3", 1);
  screenshot_env("workspace-delete", "1200x800");
  RunResult del = run_wendrix();
  ASSERT_EQ(del.status, 0) << del.err;
  const auto with_dialog = shot(del);
  screenshot_env("bars-plain", "1200x800");
  RunResult plain = run_wendrix();
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto without = shot(plain);
  unsetenv("WENDRIX_SHOTDUMP_TIME");
  ASSERT_EQ(with_dialog.width, 1200u);
  ASSERT_EQ(without.width, 1200u);
  const double centre = mean_diff(with_dialog, without, 600 - 240, 400 - 130, 600 + 240, 400 + 130);
  const double corners = mean_diff(with_dialog, without, 0, 60, 100, 160) + mean_diff(with_dialog, without, 1100, 700, 1200, 800);
  EXPECT_GT(centre, 10.0);
  EXPECT_LT(corners, centre / 4);
  // The dialog only asks.
  auto after = nlohmann::ordered_json::parse(test_support::read_file(test_support::program_root() / "state.json"));
  EXPECT_TRUE(after["workspaces"].contains("w1"));
  EXPECT_TRUE(after["agents"].contains("a1"));
  EXPECT_TRUE(fs::exists(project));
}

TEST_F(MainWindow, WorkspaceDeleteSceneWithoutWorkspacesStillWritesAPicture) {
  screenshot_env("workspace-delete", "1000x680");
  RunResult r = run_wendrix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(shot_path(r))) << r.out;
}

// The selection the window stores after a run: the saved one while it
// exists, else the first workspace, else the empty string. (A fixture scene:
// the other scenes select the first workspace themselves.)
TEST_F(MainWindow, TheSelectedWorkspaceIsStoredAfterARun) {
  const nlohmann::ordered_json two = {
      {"workspaces", {{"wa", {{"id", "wa"}, {"name", "A"}}}, {"wb", {{"id", "wb"}, {"name", "B"}}}}}};
  struct Case {
    bool workspaces;
    std::optional<std::string> stored;
    std::string after;
  };
  const Case cases[] = {{true, std::nullopt, "wa"}, {true, "wb", "wb"}, {true, "gone", "wa"}, {false, "wb", ""}};
  const fs::path pref_file = test_support::program_root() / ".wendrix_ui.json";
  for (const auto& c : cases) {
    test_support::write_file(test_support::program_root() / "state.json",
                             c.workspaces ? two.dump() : nlohmann::ordered_json::object().dump());
    nlohmann::ordered_json prefs = nlohmann::ordered_json::object();
    if (c.stored) prefs["wendrix.selected-workspace"] = *c.stored;
    test_support::write_file(pref_file, prefs.dump());
    screenshot_env("fx-bars-none", "1000x680");
    RunResult r = run_wendrix();
    ASSERT_EQ(r.status, 0) << r.err;
    const auto after = nlohmann::ordered_json::parse(test_support::read_file(pref_file));
    EXPECT_EQ(after.value("wendrix.selected-workspace", "<none>"), c.after) << c.stored.value_or("<none>");
  }
}

// ---- the main row in whole runs -------------------------------------------

namespace {

void write_state(const nlohmann::ordered_json& state) {
  test_support::write_file(test_support::program_root() / "state.json", state.dump());
}

const nlohmann::ordered_json kOneWorkspace = {{"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}}}}}};
const nlohmann::ordered_json kWithAgents = {
    {"workspaces", {{"w1", {{"id", "w1"}, {"name", "One"}}}}},
    {"agents",
     {{"a1", {{"id", "a1"}, {"workspace_id", "w1"}, {"name", "Ada"}, {"engine", "claude-code"}}},
      {"a2", {{"id", "a2"}, {"workspace_id", "w1"}, {"name", "Bo"}, {"engine", "codex"}}}}}};

// The box of the pixels that differ by more than `tol` in a channel.
std::optional<std::array<int, 4>> diff_box(const util::png::Image& a, const util::png::Image& b, int tol = 12) {
  std::optional<std::array<int, 4>> box;
  for (int y = 0; y < int(a.height); ++y) {
    for (int x = 0; x < int(a.width); ++x) {
      const auto p = rgb_at(a, x, y), q = rgb_at(b, x, y);
      if (std::abs(p[0] - q[0]) <= tol && std::abs(p[1] - q[1]) <= tol && std::abs(p[2] - q[2]) <= tol) continue;
      if (!box) box = std::array<int, 4>{x, y, x, y};
      (*box)[0] = std::min((*box)[0], x), (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x), (*box)[3] = std::max((*box)[3], y);
    }
  }
  return box;
}

class MainRowRuns : public MainWindow {
 protected:
  void SetUp() override { setenv("WENDRIX_SHOTDUMP_TIME", "3", 1); }
  void TearDown() override {
    unsetenv("WENDRIX_SHOTDUMP_TIME");
    unsetenv("WENDRIX_SHOTDUMP_SIZE");
    MainWindow::TearDown();
  }
  util::png::Image scene(const char* name) {
    unsetenv("WENDRIX_SHOTDUMP_SIZE");
    screenshot_env(name, nullptr);
    RunResult r = run_wendrix();
    EXPECT_EQ(r.status, 0) << r.err;
    return shot(r);
  }
};

}  // namespace

TEST_F(MainRowRuns, ChromeScenesWriteTheirSizes) {
  write_state(kWithAgents);
  struct Case {
    const char* scene;
    unsigned w, h;
  };
  for (const Case c : {Case{"toolbar-grid-min", 1000, 680}, Case{"workspace-sidebar-min", 1000, 680},
                       Case{"toolbar-grid", 1600, 1000}, Case{"workspace-sidebar", 1600, 1000}}) {
    const auto img = scene(c.scene);
    EXPECT_EQ(img.width, c.w) << c.scene;
    EXPECT_EQ(img.height, c.h) << c.scene;
  }
}

TEST_F(MainRowRuns, EmptyNoAgentsAndStaffedAreasDifferAndTheSidebarStays) {
  write_state(nlohmann::ordered_json::object());
  const auto empty = scene("toolbar-grid-min");
  write_state(kOneWorkspace);
  const auto no_agents = scene("toolbar-grid-min");
  write_state(kWithAgents);
  const auto staffed = scene("toolbar-grid-min");
  ASSERT_EQ(empty.width, 1000u);
  ASSERT_EQ(no_agents.width, 1000u);
  ASSERT_EQ(staffed.width, 1000u);
  // The area: right of the 234-point sidebar and its 12-point gap.
  const auto area = [](const util::png::Image& a, const util::png::Image& b) {
    return mean_diff(a, b, 270, 120, 980, 660);
  };
  EXPECT_GT(area(empty, no_agents), 2.0);
  EXPECT_GT(area(empty, staffed), 2.0);
  EXPECT_GT(area(no_agents, staffed), 2.0);
  // The sidebar's frame is there in all three, filled with the panel colour.
  const auto pal = theme::RuntimePalette::from_definition(theme::ThemeDefinition());
  for (const auto* img : {&empty, &no_agents, &staffed}) {
    const auto p = rgb_at(*img, 120, 400);
    EXPECT_LE(std::abs(p[0] - pal.panel.r) + std::abs(p[1] - pal.panel.g) + std::abs(p[2] - pal.panel.b), 9);
  }
}

TEST_F(MainRowRuns, TheDetachedGuideWindowHasItsModesSize) {
  write_state(kOneWorkspace);
  const auto plain = scene("toolbar-grid-min");
  struct Case {
    const char* mode;
    int w, h;
  };
  for (const Case c : {Case{"compact", 480, 84}, Case{"expanded", 900, 500}}) {
    test_support::write_file(test_support::program_root() / ".wendrix_ui.json",
                             nlohmann::ordered_json{{"wendrix.guide-detached", true},
                                                    {"wendrix.guide-detached-mode", c.mode}}
                                 .dump());
    const auto with = scene("toolbar-grid-min");
    const auto box = diff_box(plain, with);
    ASSERT_TRUE(box) << c.mode;
    // The window: the mode's inner size below a title bar of one text row;
    // its width is read along the title bar.
    int left = -1, right = -1;
    const int y = (*box)[1] + 4;
    for (int x = 0; x < int(with.width); ++x) {
      const auto p = rgb_at(plain, x, y), q = rgb_at(with, x, y);
      if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) <= 12) continue;
      if (left < 0) left = x;
      right = x;
    }
    EXPECT_NEAR(right - left + 1, c.w, 2) << c.mode;
    const int h = (*box)[3] - (*box)[1] + 1;
    EXPECT_GE(h, c.h + 12) << c.mode;
    EXPECT_LE(h, c.h + 40) << c.mode;
  }
}

TEST_F(MainRowRuns, AnUnknownAppSurfaceIsLeftAsStored) {
  write_state(kOneWorkspace);
  test_support::write_file(test_support::program_root() / ".wendrix_ui.json",
                           nlohmann::ordered_json{{"wendrix.app-surface", "browser"}}.dump());
  const auto img = scene("toolbar-grid-min");
  EXPECT_EQ(img.width, 1000u);
  const auto prefs =
      nlohmann::ordered_json::parse(test_support::read_file(test_support::program_root() / ".wendrix_ui.json"));
  EXPECT_EQ(prefs["wendrix.app-surface"], "browser");
}

// ---- the agent panel scenes --------------------------------------------------

namespace {
nlohmann::ordered_json pref_doc() {
  const fs::path f = test_support::program_root() / ".wendrix_ui.json";
  return fs::exists(f) ? nlohmann::ordered_json::parse(test_support::read_file(f)) : nlohmann::ordered_json::object();
}
}  // namespace

TEST_F(MainRowRuns, CardFocusSavesTheFocusViewOnceAndLeavesAStoredOneAlone) {
  write_state(kWithAgents);
  (void)scene("card-focus");
  EXPECT_EQ(pref_doc()["wendrix.grid-settings.w1"]["view"], "focus") << pref_doc().dump();
  // Stored at "focus" already: not written again.
  const nlohmann::ordered_json stored = {
      {"wendrix.grid-settings.w1",
       {{"auto_width", false}, {"view", "focus"}, {"max_across", 2}, {"min_height", 500}, {"auto_height", false}}},
      {"wendrix.other", "kept"}};
  test_support::write_file(test_support::program_root() / ".wendrix_ui.json", stored.dump());
  (void)scene("card-focus");
  const auto after = pref_doc();
  EXPECT_EQ(after.begin().key(), "wendrix.grid-settings.w1");
  EXPECT_EQ(after["wendrix.grid-settings.w1"].dump(), stored["wendrix.grid-settings.w1"].dump());
  // Without a workspace the picture is still written, and no key appears.
  write_state(nlohmann::ordered_json::object());
  test_support::write_file(test_support::program_root() / ".wendrix_ui.json", "{}");
  const auto none = scene("card-focus");
  EXPECT_GT(none.width, 0u);
  const auto left = pref_doc();
  for (const auto& [key, value] : left.items()) EXPECT_EQ(key.rfind("wendrix.grid-settings.", 0), std::string::npos) << key;
}

TEST_F(MainRowRuns, PromptMasterSceneShowsItsDialog) {
  write_state(kWithAgents);
  // The same data with the same grid, without the palette.
  setenv("WENDRIX_SHOTDUMP_SIZE", "1200x800", 1);
  screenshot_env("toolbar-grid", "1200x800");
  RunResult plain = run_wendrix();
  ASSERT_EQ(plain.status, 0) << plain.err;
  screenshot_env("prompt-master", "1200x800");
  RunResult with = run_wendrix();
  ASSERT_EQ(with.status, 0) << with.err;
  const auto a = shot(with), b = shot(plain);
  ASSERT_EQ(a.width, 1200u);
  ASSERT_EQ(b.width, 1200u);
  // What differs is one centred dialog.
  const auto box = diff_box(a, b);
  ASSERT_TRUE(box);
  const auto [x0, y0, x1, y1] = *box;
  EXPECT_NEAR((x0 + x1) / 2, 600, 40) << x0 << "," << y0 << " " << x1 << "," << y1;
  EXPECT_NEAR((y0 + y1) / 2, 400, 60) << x0 << "," << y0 << " " << x1 << "," << y1;
  EXPECT_GT(x1 - x0, 400);
  EXPECT_GT(y1 - y0, 250);
}

// A user's pointer through the X server: the "Add agent" button of a
// workspace without agents adds one agent, kept in the state file at exit.
class MainRowSerial : public MainWindow {};

TEST_F(MainRowSerial, APointerClickOnAddAgentAddsOneAgent) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  write_state(kOneWorkspace);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "needs the test X server";
  XSetErrorHandler(ignore_x_errors);
  fs::path out = test_support::sandbox() / "out.txt", err = test_support::sandbox() / "err.txt";
  pid_t pid = spawn_wendrix(out, err);
  ASSERT_GT(pid, 0);
  const Window w = wait_for_window_of(d, pid);
  ASSERT_NE(w, 0u) << test_support::read_file(err);

  // Wait for the primary button (the accent fill) to show, then click it.
  const auto accent = theme::RuntimePalette::from_definition(theme::ThemeDefinition()).accent;
  std::optional<std::array<int, 4>> box;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!box && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    const auto found = test_support::colour_box(d, w, (accent.r << 16) | (accent.g << 8) | accent.b);
    if (found && found->count > 1500 && found->box[2] - found->box[0] < 130) box = found->box;
  }
  ASSERT_TRUE(box) << test_support::read_file(err);
  const int cx = ((*box)[0] + (*box)[2]) / 2, cy = ((*box)[1] + (*box)[3]) / 2;
  const std::string click = "xdotool mousemove --window " + std::to_string(w) + " " + std::to_string(cx) + " " +
                            std::to_string(cy) + " sleep 0.3 mousedown 1 sleep 0.15 mouseup 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  std::this_thread::sleep_for(2s);  // the core writes; the next poll shows it

  close_window_and_display(d, w);
  ASSERT_EQ(test_support::wait_exit(pid, 30s), 0) << test_support::read_file(err);

  const auto state =
      nlohmann::ordered_json::parse(test_support::read_file(test_support::program_root() / "state.json"));
  ASSERT_TRUE(state.contains("agents"));
  ASSERT_EQ(state["agents"].size(), 1u) << state.dump();
  EXPECT_EQ(state["agents"].begin()->at("workspace_id"), "w1");
}
