// "Create a workspace" as a new user meets it: the real executable on fresh
// roots under the test X server, a pointer click on the sidebar's "New
// workspace" button, keys typed into the dialog, and the state file the
// core writes when the window is closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/env.hpp"
#include "support/run.hpp"
#include "theme/active.hpp"
#include "theme/definition.hpp"

// Last: Xlib defines short macros that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_window.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::ignore_x_errors;
using test_support::on_path;

// The "New workspace" button's middle: the sidebar's left part, below the
// window padding (12), the sidebar margin (10), the 40-point wordmark, a
// gap of 10, the counts line and a gap of 4 (the button is 30 high).
constexpr int kButtonX = 70, kButtonY = 106;

// Polls until the condition holds (at most 15 s).
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// The share of pixels that differ between two captures of one rectangle.
double changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return double(n) / double(a.size());
}

// The wendrix process with its window on the test X server.
class App {
 public:
  App() {
    XSetErrorHandler(ignore_x_errors);
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    pid_ = test_support::spawn_logged({test_support::wendrix_exe().string()}, log(), log());
    window_ = test_support::wait_for_window_of(display_, pid_);
  }
  ~App() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return window_ != 0; }
  static fs::path log() { return test_support::sandbox() / "wendrix-out.txt"; }

  // Runs xdotool with the actions: the pointer moves relative to the
  // window; keys go through XTEST to the window under the pointer.
  void xdotool(const std::vector<std::string>& actions) {
    std::vector<std::string> argv{"xdotool"};
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const auto& a = actions[i];
      // A key held for a tenth of a second, as a person presses it: a press
      // and release within one frame would never be seen down.
      if (a == "key" && i + 1 < actions.size()) {
        const auto& k = actions[++i];
        for (const char* part : {"keydown", k.c_str(), "sleep", "0.1", "keyup", k.c_str()}) argv.push_back(part);
        continue;
      }
      argv.push_back(a);
      if (a == "mousemove") {
        argv.push_back("--window");
        argv.push_back(std::to_string(window_));
      }
    }
    const pid_t p = test_support::spawn_logged(argv, test_support::sandbox() / "xdotool.txt", test_support::sandbox() / "xdotool.txt");
    ASSERT_GT(p, 0);
    ASSERT_EQ(test_support::wait_exit(p, 20s), 0) << test_support::read_file(test_support::sandbox() / "xdotool.txt");
  }

  // Types the name, Tab, Tab, the folder and Enter ("type" takes every
  // argument after it as text, so each typing is a run of its own).
  void fill_in(const std::string& name, const std::string& folder) {
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "60", name}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"sleep", "0.3", "key", "Tab", "sleep", "0.3", "key", "Tab", "sleep", "0.3"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "60", folder}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"sleep", "0.3", "key", "Return"}));
  }

  // The window's pixels in a rectangle (x, y relative to it), as 0xRRGGBB.
  std::vector<unsigned long> pixels(int x, int y, int w, int h) {
    std::vector<unsigned long> out;
    XImage* img = XGetImage(display_, window_, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return out;
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) out.push_back(XGetPixel(img, i, j) & 0xFFFFFF);
    }
    XDestroyImage(img);
    return out;
  }
  // The centred 580 x 610 region where the dialog shows.
  std::vector<unsigned long> centre() {
    const auto [w, h] = size();
    return pixels(w / 2 - 290, h / 2 - 305, 580, 610);
  }
  // The centre once four captures half a second apart agree (the core's
  // first state polled and drawn); empty when it never holds still.
  std::vector<unsigned long> settled() {
    auto last = centre();
    int same = 0;
    for (int i = 0; i < 60 && same < 3; ++i) {
      std::this_thread::sleep_for(500ms);
      auto now = centre();
      same = !now.empty() && now == last ? same + 1 : 0;
      last = std::move(now);
    }
    return same >= 3 ? last : std::vector<unsigned long>{};
  }
  void click_new_workspace() { click_at(kButtonX, kButtonY); }
  // The centre before and after "New workspace" opened the dialog, once the
  // window held still and then changed.
  struct Opened {
    std::vector<unsigned long> before, open;
  };
  void open_dialog(Opened& o) {
    o.before = settled();
    ASSERT_FALSE(o.before.empty()) << "the window does not hold still";
    ASSERT_NO_FATAL_FAILURE(click_new_workspace());
    ASSERT_TRUE(eventually([&] { return changed(o.before, o.open = centre()) > 0.3; })) << "the dialog did not show";
    std::this_thread::sleep_for(500ms);  // the name field takes the keyboard
  }
  void click_at(int x, int y) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "mousedown", "1", "sleep", "0.15",
             "mouseup", "1"});
  }
  // The middle of the one primary button (the accent fill) below the
  // workspace's toolbar; none while there is no such button or more than one.
  std::optional<std::pair<int, int>> primary_button() {
    const auto accent = theme::RuntimePalette::from_definition(theme::ThemeDefinition()).accent;
    const auto found = test_support::colour_box(display_, window_,
                                                (unsigned long)(accent.r) << 16 | (unsigned long)(accent.g) << 8 | accent.b, 130);
    last_box = found ? std::to_string(found->count) + " at " + std::to_string(found->box[0]) + "," +
                           std::to_string(found->box[1]) + "-" + std::to_string(found->box[2]) + "," +
                           std::to_string(found->box[3])
                     : "none";
    if (!found || found->count < 1000 || found->box[2] - found->box[0] > 130 || found->box[3] - found->box[1] > 40) {
      return std::nullopt;
    }
    return std::pair{(found->box[0] + found->box[2]) / 2, (found->box[1] + found->box[3]) / 2};
  }
  std::string last_box;  // what primary_button() last saw, for messages
  std::pair<int, int> size() {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window_, &a);
    return {a.width, a.height};
  }
  int top_level_windows() { return test_support::count_windows_of(display_, pid_); }
  pid_t pid() const { return pid_; }

  // Runs xdotool with the actions as they are: "keydown K keyup K" is a tap
  // whose press and release are a few milliseconds apart.
  void xdotool_raw(const std::vector<std::string>& actions) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), actions.begin(), actions.end());
    const pid_t p = test_support::spawn_logged(argv, test_support::sandbox() / "xdotool.txt", test_support::sandbox() / "xdotool.txt");
    ASSERT_GT(p, 0);
    ASSERT_EQ(test_support::wait_exit(p, 20s), 0) << test_support::read_file(test_support::sandbox() / "xdotool.txt");
  }

  // Asks the window to close as a window manager would; the exit status.
  int close() {
    test_support::ask_to_close(display_, window_);
    ended_ = true;
    return test_support::wait_exit(pid_, 30s);
  }

 private:
  Display* display_ = nullptr;
  pid_t pid_ = -1;
  Window window_ = 0;
  bool ended_ = false;
};

// Makes the window draw slowly: the process is stopped for 190 ms and runs
// for 10 ms, over and over, so whatever arrives meanwhile reaches it in one
// frame.
class Slowed {
 public:
  explicit Slowed(pid_t pid) : pid_(pid), thread_([this] {
    while (!done_.load()) {
      ::kill(pid_, SIGSTOP);
      std::this_thread::sleep_for(190ms);
      ::kill(pid_, SIGCONT);
      std::this_thread::sleep_for(10ms);
    }
  }) {}
  ~Slowed() {
    done_.store(true);
    thread_.join();
    ::kill(pid_, SIGCONT);
  }

 private:
  pid_t pid_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class NewWorkspaceE2ESerial : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  }
  static fs::path state_file() { return test_support::program_root() / "state.json"; }
  static nlohmann::ordered_json read_json(const fs::path& p) {
    return nlohmann::ordered_json::parse(test_support::read_file(p), nullptr, false);
  }
};

}  // namespace

TEST_F(NewWorkspaceE2ESerial, ANewUserCreatesAWorkspaceFromTheWindow) {
  const fs::path project = test_support::sandbox() / "demo project";
  fs::create_directories(project);
  {
    App app;
    ASSERT_TRUE(app.ready()) << test_support::read_file(App::log());
    App::Opened o;
    ASSERT_NO_FATAL_FAILURE(app.open_dialog(o));
    const auto& before = o.before;
    EXPECT_EQ(app.top_level_windows(), 1);  // drawn inside the main window
    // The name field has the keyboard: the first Esc leaves it, the next
    // closes the dialog.
    ASSERT_NO_FATAL_FAILURE(app.xdotool({"key", "Escape", "sleep", "0.5", "key", "Escape"}));
    EXPECT_TRUE(eventually([&] { return changed(before, app.centre()) < 0.05; })) << "the dialog stayed";

    ASSERT_NO_FATAL_FAILURE(app.click_new_workspace());
    ASSERT_TRUE(eventually([&] { return changed(before, app.centre()) > 0.3; })) << "the dialog did not show again";
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(app.fill_in("Demo", project.string()));
    EXPECT_TRUE(eventually([&] { return changed(o.open, app.centre()) > 0.3; })) << "the dialog did not close";
    EXPECT_EQ(app.close(), 0) << test_support::read_file(App::log());
  }
  const auto state = read_json(state_file());
  ASSERT_TRUE(state.is_object()) << test_support::read_file(state_file());
  ASSERT_EQ(state["workspaces"].size(), 1u) << state.dump();
  const auto& ws = state["workspaces"].begin().value();
  EXPECT_EQ(ws["name"], "Demo");
  EXPECT_EQ(ws["path"], project.string());
  EXPECT_EQ(ws["category"], "General");
  const auto prefs = read_json(test_support::program_root() / ".wendrix_ui.json");
  EXPECT_EQ(prefs.value("wendrix.selected-workspace", ""), ws["id"]);
}

// Taps whose press and release come a few milliseconds apart, while every
// frame takes about 200 ms: Escape closes the dialog; the name, Tab, Tab,
// the folder and Enter create the workspace.
TEST_F(NewWorkspaceE2ESerial, QuickTapsWorkWhileTheWindowDrawsSlowly) {
  const fs::path project = test_support::sandbox() / "tapped";
  fs::create_directories(project);
  auto tap = [](const char* key) { return std::vector<std::string>{"keydown", key, "keyup", key}; };
  {
    App app;
    ASSERT_TRUE(app.ready()) << test_support::read_file(App::log());
    App::Opened o;
    ASSERT_NO_FATAL_FAILURE(app.open_dialog(o));
    {
      Slowed slow(app.pid());
      // The first Escape leaves the name field, the next closes the dialog.
      ASSERT_NO_FATAL_FAILURE(app.xdotool_raw(tap("Escape")));
      std::this_thread::sleep_for(1s);
      ASSERT_NO_FATAL_FAILURE(app.xdotool_raw(tap("Escape")));
      std::this_thread::sleep_for(1s);
    }
    EXPECT_TRUE(eventually([&] { return changed(o.before, app.centre()) < 0.05; })) << "the dialog stayed";

    ASSERT_NO_FATAL_FAILURE(app.click_new_workspace());
    ASSERT_TRUE(eventually([&] { return changed(o.before, app.centre()) > 0.3; })) << "the dialog did not show again";
    std::this_thread::sleep_for(500ms);
    {
      Slowed slow(app.pid());
      ASSERT_NO_FATAL_FAILURE(app.xdotool_raw({"type", "--delay", "5", "Tapped"}));
      ASSERT_NO_FATAL_FAILURE(app.xdotool_raw(tap("Tab")));
      ASSERT_NO_FATAL_FAILURE(app.xdotool_raw(tap("Tab")));
      ASSERT_NO_FATAL_FAILURE(app.xdotool_raw({"type", "--delay", "5", project.string()}));
      ASSERT_NO_FATAL_FAILURE(app.xdotool_raw(tap("Return")));
      std::this_thread::sleep_for(4s);
    }
    EXPECT_TRUE(eventually([&] { return changed(o.open, app.centre()) > 0.3; })) << "the dialog did not close";
    EXPECT_EQ(app.close(), 0) << test_support::read_file(App::log());
  }
  const auto state = read_json(state_file());
  ASSERT_TRUE(state.is_object()) << test_support::read_file(state_file());
  ASSERT_EQ(state["workspaces"].size(), 1u) << state.dump();
  const auto& ws = state["workspaces"].begin().value();
  EXPECT_EQ(ws["name"], "Tapped");
  EXPECT_EQ(ws["path"], project.string());
}

TEST_F(NewWorkspaceE2ESerial, ARelativeFolderCreatesNothing) {
  {
    App app;
    ASSERT_TRUE(app.ready()) << test_support::read_file(App::log());
    App::Opened o;
    ASSERT_NO_FATAL_FAILURE(app.open_dialog(o));
    ASSERT_NO_FATAL_FAILURE(app.fill_in("Demo", "not/absolute"));
    std::this_thread::sleep_for(2s);
    // Refused: the dialog stays, with the core's text as its notice.
    EXPECT_GT(changed(o.before, app.centre()), 0.3);
    EXPECT_EQ(app.close(), 0) << test_support::read_file(App::log());
  }
  const auto state = read_json(state_file());
  if (state.is_object() && state.contains("workspaces")) {
    EXPECT_TRUE(state["workspaces"].empty()) << state.dump();
  }
}

// The milestone as a new user meets it: a workspace made in the dialog, an
// agent added with "Add agent", "Start" pressed; the engine (a fake `claude`
// first on PATH) runs in the agent's pane, and a second run's window dump
// shows its line from that pane.
TEST_F(NewWorkspaceE2ESerial, ANewUsersFirstAgentStartsAndItsPaneComesBack) {
  constexpr const char* kMarker = "WX-MILESTONE-MARKER-3434";
  const fs::path project = test_support::sandbox() / "demo project";
  fs::create_directories(project);
  test_support::FakeClaudeOnPath claude;
  const fs::path script = test_support::sandbox() / "claude-script.txt";
  test_support::write_file(script, std::string("print ") + kMarker + "\nhang\n");
  const fs::path record = test_support::sandbox() / "claude-record.json";
  test_support::ScopedEnv script_env("ENGINE_CLI_SCRIPT", script.string());
  test_support::ScopedEnv record_env("ENGINE_CLI_RECORD", record.string());
  {
    App app;
    ASSERT_TRUE(app.ready()) << test_support::read_file(App::log());
    App::Opened o;
    ASSERT_NO_FATAL_FAILURE(app.open_dialog(o));
    ASSERT_NO_FATAL_FAILURE(app.fill_in("Demo", project.string()));
    ASSERT_TRUE(eventually([&] { return changed(o.open, app.centre()) > 0.3; })) << "the dialog did not close";

    // "Add agent" in the workspace's "No agents yet" state.
    std::optional<std::pair<int, int>> add;
    ASSERT_TRUE(eventually([&] { return (add = app.primary_button()).has_value(); }))
        << "no \"Add agent\" button: " << app.last_box << test_support::read_file(App::log());
    ASSERT_NO_FATAL_FAILURE(app.click_at(add->first, add->second));
    // "Start" in the new agent's frame, elsewhere than "Add agent" was.
    std::optional<std::pair<int, int>> start;
    ASSERT_TRUE(eventually([&] {
      start = app.primary_button();
      return start && std::abs(start->first - add->first) + std::abs(start->second - add->second) > 20;
    })) << "no \"Start\" button: " << app.last_box << test_support::read_file(App::log());
    ASSERT_NO_FATAL_FAILURE(app.click_at(start->first, start->second));
    // The pane takes the button's place and the engine runs in the folder.
    EXPECT_TRUE(eventually([&] { return !app.primary_button(); })) << "\"Start\" stayed";
    EXPECT_TRUE(eventually([&] {
      const auto rec = read_json(record);
      return rec.is_object() && rec["argv"].size() > 1 && rec["argv"][1] != "--version" && rec["cwd"] == project.string();
    })) << test_support::read_file(record);
    EXPECT_EQ(app.close(), 0) << test_support::read_file(App::log());
  }
  const auto state = read_json(state_file());
  ASSERT_TRUE(state.is_object()) << test_support::read_file(state_file());
  ASSERT_EQ(state["workspaces"].size(), 1u) << state.dump();
  ASSERT_EQ(state["agents"].size(), 1u) << state.dump();
  const auto& ws = state["workspaces"].begin().value();
  const auto& agent = state["agents"].begin().value();
  EXPECT_EQ(agent["workspace_id"], ws["id"]);

  // The second run dumps that agent's pane, the engine's line in it.
  const fs::path tmp = test_support::sandbox() / "tmp";
  fs::create_directories(tmp);
  const auto r = test_support::run_program({test_support::wendrix_exe().string()},
                                           {"WENDRIX_WINDUMP=1", "TMPDIR=" + tmp.string()}, {}, 60s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string prefix = "WINDUMP written to ";
  const auto at = r.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << r.out << r.err;
  const fs::path dump = r.out.substr(at + prefix.size(), r.out.find('\n', at) - at - prefix.size());
  const std::string text = test_support::read_file(dump);
  EXPECT_NE(text.find(kMarker), std::string::npos) << text;
}
