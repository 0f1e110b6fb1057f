// The single-terminal window under the test X server: the painted grid read
// back through the capture path, keys sent by xdotool, and the real
// executable's "--term" mode with its grid dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "frame/app.hpp"
#include "core/panes/pane_helpers.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "termview/termview.hpp"
#include "term/term.hpp"
#include "frame/window_frame.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::on_path;

using Clock = std::chrono::steady_clock;

// xdotool sending key events to one window (addressed to it, so they do not
// depend on which window of the shared test X server has the focus).
class Typist {
 public:
  ~Typist() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void start(unsigned long window, const std::vector<std::string>& actions) {
    std::vector<std::string> argv{"xdotool"};
    for (const auto& a : actions) {
      argv.push_back(a);
      if (a == "key" || a == "type") {
        argv.push_back("--window");
        argv.push_back(std::to_string(window));
      }
    }
    pid_ = test_support::spawn_logged(argv, log(), log());
  }
  // Reaps xdotool once it has ended; its exit status then.
  std::optional<int> status() {
    int st = 0;
    if (pid_ > 0 && !status_ && waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return status_;
  }
  static fs::path log() { return test_support::sandbox() / "xdotool.txt"; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

unsigned long this_window() { return glfwGetX11Window(glfwGetCurrentContext()); }

// Runs the single-terminal window in this process and hands every frame to
// a test step until the step says it is done (or a deadline passes).
struct Harness : window_frame::App {
  std::unique_ptr<app::WxApp> wx;
  std::function<bool(window_frame::Frame&, Harness&)> step;
  Clock::time_point deadline = Clock::now() + 60s;
  bool timed_out = false;

  void update(window_frame::Frame& frame) override {
    wx->update(frame);
    frame.request_repaint_after(20ms);  // keep the steps polling
    if (Clock::now() > deadline) timed_out = true;
    if (timed_out || step(frame, *this)) frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }
  std::array<float, 4> clear_color() const override { return wx->clear_color(); }

  std::string text() const { return term::grid_to_text(wx->pane().term, app::WxApp::COLUMNS, app::WxApp::ROWS); }
};

void run_window(Harness& h) {
  window_frame::NativeOptions options;
  options.inner_size = {1000, 680};
  auto result = window_frame::run_native("Wendrix", options, [&](window_frame::CreationContext& cc) {
    h.wx = std::make_unique<app::WxApp>(cc, test_support::sandbox().string());
    struct Forward : window_frame::App {
      Harness* h;
      void update(window_frame::Frame& f) override { h->update(f); }
      std::array<float, 4> clear_color() const override { return h->clear_color(); }
    };
    auto f = std::make_unique<Forward>();
    f->h = &h;
    return f;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(h.timed_out) << "last grid:\n" << h.text();
}

struct Pixel {
  int r, g, b;
};

class TermWindow : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SHELL", test_support::fake_exe("term_shell").c_str(), 1); }
  void TearDown() override {
    ::unsetenv("SHELL");
    ::unsetenv("TMPDIR");
  }
};

// The typed-key tests: they run alone (see tests/CMakeLists.txt), since keys
// sent to a focused window go wherever the X server's focus is.
class TermWindowSerial : public TermWindow {};

TEST_F(TermWindow, PaintsTheShellsCellsWithColoursAndCursor) {
  Harness h;
  std::shared_ptr<const vitrel::capture::ColorImage> image;
  bool asked = false;
  h.step = [&](window_frame::Frame& frame, Harness& self) {
    for (const auto& shot : frame.screenshots()) image = shot.image;
    if (image) return true;
    if (!asked && self.text().find("WXREADY>") != std::string::npos) {
      frame.send_viewport_cmd(window_frame::ViewportCommand::screenshot());
      asked = true;
    }
    return false;
  };
  run_window(h);
  ASSERT_TRUE(image);
  ASSERT_GT(image->width, 900u);

  const theme::ThemePalette pal;
  const auto cell = h.wx->cell();
  const auto origin = h.wx->grid_origin();
  ASSERT_GT(cell.width, 4.0f);
  ASSERT_GT(cell.height, 8.0f);
  auto at = [&](float x, float y) {
    const auto* p = image->rgba.data() + (std::size_t(y) * image->width + std::size_t(x)) * 4;
    return Pixel{p[0], p[1], p[2]};
  };
  auto is = [](Pixel p, theme::ThemeColor c, int tol = 6) {
    return std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol;
  };
  // Counts pixels of a colour inside the cells [c0, c1) of a row.
  auto count = [&](int row, int c0, int c1, std::function<bool(Pixel)> want) {
    int n = 0;
    for (float y = origin[1] + cell.height * row; y < origin[1] + cell.height * (row + 1); y += 1)
      for (float x = origin[0] + cell.width * c0; x < origin[0] + cell.width * c1; x += 1) n += want(at(x, y));
    return n;
  };
  const auto bg = pal.terminal_background;
  // The window around and below the grid is the terminal background.
  EXPECT_TRUE(is(at(image->width - 5, image->height - 5), bg));
  EXPECT_TRUE(is(at(1, 1), bg));
  EXPECT_TRUE(is(at(origin[0] + cell.width * 50, origin[1] + cell.height * 20), bg));
  // "WXPROMPT" in bold green: the bright green of the palette is painted.
  EXPECT_GT(count(0, 0, 8, [&](Pixel p) { return is(p, pal.terminal_ansi[10], 40); }), 20);
  EXPECT_EQ(count(0, 0, 8, [&](Pixel p) { return is(p, pal.text, 40); }), 0);
  // " plain " in the default foreground.
  EXPECT_GT(count(0, 9, 14, [&](Pixel p) { return is(p, pal.text, 40); }), 10);
  // "INVERSE": cells filled with the foreground colour, letters in the background.
  const int inverse_cells = count(0, 15, 22, [&](Pixel p) { return is(p, pal.text, 10); });
  EXPECT_GT(inverse_cells, int(cell.width * cell.height * 7 * 0.5f));
  EXPECT_GT(count(0, 15, 22, [&](Pixel p) { return is(p, bg, 40); }), 10);
  // The cursor: a block of the cursor colour over the cell after the prompt.
  ASSERT_NE(h.text().find("\nWXREADY>\n"), std::string::npos) << h.text();
  const int cursor_col = 9;  // after "WXREADY> " on the third row
  const Pixel c = at(origin[0] + cell.width * (cursor_col + 0.5f), origin[1] + cell.height * 2.5f);
  EXPECT_FALSE(is(c, bg, 3)) << c.r << "," << c.g << "," << c.b;
  EXPECT_GT(c.b, c.r);  // the accent blue over the dark background
}

TEST_F(TermWindow, ShellThatCannotStartIsShownAsARedLine) {
  ::setenv("SHELL", (test_support::sandbox() / "no-such-shell").c_str(), 1);
  Harness h;
  std::shared_ptr<const vitrel::capture::ColorImage> image;
  bool asked = false;
  h.step = [&](window_frame::Frame& frame, Harness&) {
    for (const auto& shot : frame.screenshots()) image = shot.image;
    if (!asked) frame.send_viewport_cmd(window_frame::ViewportCommand::screenshot());
    asked = true;
    return image != nullptr;
  };
  run_window(h);
  ASSERT_TRUE(h.wx->error());
  EXPECT_EQ(h.wx->error()->rfind("PTY spawn failed: ", 0), 0u) << *h.wx->error();
  EXPECT_FALSE(h.wx->pane().pty);
  ASSERT_TRUE(image);
  int red = 0;
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 400; ++x) {
      const auto* p = image->rgba.data() + (std::size_t(y) * image->width + x) * 4;
      red += p[0] > 200 && p[1] > 90 && p[1] < 160 && p[2] > 90 && p[2] < 160;
    }
  EXPECT_GT(red, 20);
}

TEST_F(TermWindowSerial, KeysTypedIntoTheWindowReachTheShellByTheTable) {
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  Harness h;
  Typist typist;
  h.step = [&](window_frame::Frame&, Harness& self) {
    const std::string text = self.text();
    if (!typist.started() && text.find("WXREADY>") != std::string::npos)
      typist.start(this_window(), {"key", "--delay", "20", "ctrl+c", "Up", "a", "Return", "BackSpace"});
    typist.status();
    return text.find("<7f>") != std::string::npos;
  };
  run_window(h);
  EXPECT_EQ(typist.status(), 0) << test_support::read_file(Typist::log());
  // Control+C as 0x03, the up arrow as ESC [ A, "a" from its text event,
  // Enter as a carriage return, Backspace as DEL.
  EXPECT_NE(h.text().find("WXREADY> <03><1b><5b><41><61><0d><7f>"), std::string::npos) << h.text();
}

TEST_F(TermWindowSerial, RealShellRunsACommandTypedIntoTheWindow) {
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ::setenv("SHELL", "/bin/sh", 1);
  Harness h;
  Typist typist;
  h.step = [&](window_frame::Frame&, Harness& self) {
    const std::string text = self.text();
    // Type once the shell has drawn its prompt.
    if (!typist.started() && text.find_first_not_of(" \n") != std::string::npos)
      typist.start(this_window(), {"type", "--delay", "20", "echo wx$((6*7))\r"});
    typist.status();
    return text.find("\nwx42") != std::string::npos;
  };
  run_window(h);
  // The command line as the shell echoed it, then the command's output.
  EXPECT_NE(h.text().find("echo wx$((6*7))"), std::string::npos) << h.text();
}

// ---- the real executable ------------------------------------------------

struct TermRun {
  int status = -1;
  std::string out, err;
};

TermRun run_term(std::chrono::seconds limit = 60s) {
  fs::path out = test_support::sandbox() / "out.txt", err = test_support::sandbox() / "err.txt";
  pid_t pid = test_support::spawn_logged({test_support::wendrix_exe().string(), "--term"}, out, err);
  EXPECT_GT(pid, 0);
  TermRun r;
  r.status = test_support::wait_exit(pid, limit);
  r.out = test_support::read_file(out);
  r.err = test_support::read_file(err);
  return r;
}

TEST_F(TermWindow, WindumpWritesTheMaskedGridToAPrivateFileAndCloses) {
  const fs::path tmp = test_support::sandbox() / "tmp";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("WENDRIX_WINDUMP", "", 1);  // the empty value counts as set
  auto started = Clock::now();
  TermRun r = run_term();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(Clock::now() - started, 3s);
  const std::string prefix = "WINDUMP written to ";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  ASSERT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line only
  const fs::path file = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
  EXPECT_EQ(file.filename(), "wendrix_windump.txt");
  EXPECT_EQ(file.parent_path().parent_path(), tmp);
  EXPECT_FALSE(fs::exists(tmp / "wendrix_windump.txt"));
  struct stat st{};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string dump = test_support::read_file(file);
  EXPECT_EQ(dump.rfind("WXPROMPT plain INVERSE\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("see [redacted:"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nWXREADY>\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("sk-ant-"), std::string::npos);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 29);  // 30 rows
  // The core ran behind the window, as for the main window.
  EXPECT_NE(r.err.find("core: native server listening on 127.0.0.1:"), std::string::npos) << r.err;
}

TEST_F(TermWindow, FailedWindumpIsNeverReportedAsWritten) {
  const fs::path not_a_folder = test_support::sandbox() / "tmp" / "file";
  test_support::write_file(not_a_folder, "x");
  ::setenv("TMPDIR", not_a_folder.c_str(), 1);
  ::setenv("WENDRIX_WINDUMP", "1", 1);
  TermRun r = run_term();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.find("WINDUMP written"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind("WINDUMP could not be written: ", 0), 0u) << r.out;
}

TEST_F(TermWindow, ShellThatCannotStartShowsTheErrorAndTheWindowStillRuns) {
  ::setenv("SHELL", (test_support::sandbox() / "no-such-shell").c_str(), 1);
  ::setenv("TMPDIR", (test_support::sandbox() / "tmp").c_str(), 1);
  ::setenv("WENDRIX_WINDUMP", "", 1);
  TermRun r = run_term();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("PTY spawn failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("WINDUMP written to ", 0), 0u) << r.out;
}

// ---- the window's input layer and the terminal input encoding ----------

// An agent pane over a raw byte logger, fed each frame with the window's
// input as the terminal view collects it.
struct InputHarness : window_frame::App {
  std::unique_ptr<agent_pty::LocalAgentTerm> pane;
  std::function<bool(InputHarness&)> step;
  std::vector<window_frame::InputEvent> wheels;
  Clock::time_point deadline = Clock::now() + 60s;
  bool timed_out = false;
  bool clipboard_set = false;

  void update(window_frame::Frame& frame) override {
    pane->pump();
    if (!clipboard_set) {
      glfwSetClipboardString(glfwGetCurrentContext(), "a\r\nb");
      clipboard_set = true;
    }
    for (const auto& e : frame.events())
      if (e.kind == window_frame::InputEvent::Kind::Wheel) wheels.push_back(e);
    const auto in = termview::collect_input_for_mode(frame.events(), false, pane->term().mode(), false);
    if (!in.bytes.empty()) pane->send_user(in.bytes);
    frame.request_repaint_after(20ms);
    if (Clock::now() > deadline) timed_out = true;
    if (timed_out || step(*this)) frame.send_viewport_cmd(window_frame::ViewportCommand::close());
  }
  std::string text() const {
    std::string t = pane->screen_text();
    t.erase(std::remove(t.begin(), t.end(), '\n'), t.end());
    return t;
  }
};

TEST_F(TermWindowSerial, KeysAndClipboardChordsReachAProgramAsTheTerminalExpects) {
  if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // The program asks for bracketed paste and application cursor keys first.
  auto spec = pane_helpers::sh_spec("printf '\\033[?2004h\\033[?1h'; exec '" + test_support::fake_exe("term_shell").string() + "'");
  InputHarness h;
  h.pane = pane_helpers::open(spec);
  ASSERT_TRUE(h.pane);
  Typist typist, wheel;
  // Shift+Tab, Ctrl+Alt+A, F1, Ctrl+F1, Alt+F5, Up, Ctrl+C, Copy over no
  // selection, Paste of "a CR LF b".
  const std::string want =
      "<1b><5b><5a><1b><01><1b><4f><50><1b><5b><31><3b><35><50><1b><5b><31><35><3b><33><7e><1b><4f><41><03><03>"
      "<1b><5b><32><30><30><7e><61><0d><62><1b><5b><32><30><31><7e>";
  h.step = [&](InputHarness& self) {
    const std::string text = self.text();
    if (!typist.started() && text.find("WXREADY>") != std::string::npos) {
      typist.start(this_window(), {"key", "--delay", "30", "shift+Tab", "ctrl+alt+a", "F1", "ctrl+F1", "alt+F5",
                                   "Up", "ctrl+c", "ctrl+shift+c", "ctrl+shift+v"});
    }
    if (typist.status() && !wheel.started())
      wheel.start(this_window(), {"click", "--window", std::to_string(this_window()), "4"});
    wheel.status();
    return text.find("<7e><61><0d><62><1b><5b><32><30><31><7e>") != std::string::npos && !self.wheels.empty();
  };
  window_frame::NativeOptions options;
  options.inner_size = {1000, 680};
  auto result = window_frame::run_native("Wendrix", options, [&](window_frame::CreationContext&) {
    struct Forward : window_frame::App {
      InputHarness* h;
      void update(window_frame::Frame& f) override { h->update(f); }
    };
    auto f = std::make_unique<Forward>();
    f->h = &h;
    return f;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(h.timed_out) << h.text() << "\n" << test_support::read_file(Typist::log());
  EXPECT_NE(h.text().find("WXREADY> " + want), std::string::npos) << h.text();
  // The wheel's notch: one line up.
  ASSERT_FALSE(h.wheels.empty());
  EXPECT_EQ(h.wheels[0].delta.y, 1.0f);
  EXPECT_EQ(h.wheels[0].unit, window_frame::InputEvent::WheelUnit::Lines);
}

}  // namespace
