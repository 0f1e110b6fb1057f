// The terminal view's pointer and reading work in the pane driver's window:
// the wheel, selections and copies, mouse reports to programs and the find
// bar, driven through the X server's test extension (xdotool). These tests
// move the shared X server's pointer and focus, so they run alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/panes/pane_helpers.hpp"
#include "sjson/codec.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "util/png.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program's full path on PATH (test programs are started without a
// PATH search).
std::string on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return {};
}

struct Layout {
  float x = 0, y = 0, w = 0, h = 0, cw = 0, ch = 0;
  // Window coordinates of the middle of a cell (0-based column and row).
  std::pair<int, int> cell(float col, float row) const {
    return {int(x + 8 + cw * (col + 0.5f)), int(y + 6 + ch * (row + 0.5f))};
  }
};

std::optional<Layout> layout_of(const std::string& out) {
  static const std::regex re(R"(layout body=([-\d.]+),([-\d.]+),([-\d.]+),([-\d.]+) cell=([\d.]+)x([\d.]+))");
  std::smatch m;
  if (!std::regex_search(out, m, re)) return std::nullopt;
  return Layout{std::stof(m[1]), std::stof(m[2]), std::stof(m[3]), std::stof(m[4]), std::stof(m[5]), std::stof(m[6])};
}

std::string section(const std::string& out, const std::string& name) {
  const std::string head = "--- " + name + " ---\n";
  const auto a = out.find(head);
  if (a == std::string::npos) return "<none>";
  const auto b = out.find("\n--- end ---", a + head.size());
  return out.substr(a + head.size(), b == std::string::npos ? std::string::npos : b - a - head.size());
}

// One run of `pty_app pane … --window` over a shell script; `gestures` runs
// once the window has laid out and the program had time to draw, with the
// window's id and its layout.
struct Drive {
  std::string script;
  std::vector<std::string> extra{"--clipboard"};
  std::vector<std::string> env;
  int ms = 6000;
  std::function<void(const std::string& window, const Layout&)> gestures;
  std::chrono::milliseconds settle = 1500ms;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::optional<Layout> layout;
};

void xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{on_path("xdotool")};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = test_support::run_program(argv, {}, {}, 20s);
  EXPECT_EQ(r.status, 0) << r.err;
}

Outcome run(const Drive& d) {
  const fs::path spec = test_support::sandbox() / "spec.json";
  test_support::write_file(spec, sjson::to_text(pane_helpers::sh_spec(d.script)));
  const fs::path out = test_support::sandbox() / ("pty_app_" + std::to_string(::getpid()) + ".out");
  std::vector<std::string> argv{test_support::fake_exe("pty_app").string(), "pane", test_support::wendrix_exe().string(),
                                spec.string(), "a1", "off", std::to_string(d.ms), "--window"};
  argv.insert(argv.end(), d.extra.begin(), d.extra.end());
  test_support::SpawnArrays arrays(argv, d.env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, arrays.args[0], &fa, nullptr, arrays.args.data(), arrays.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  Outcome o;
  if (rc != 0) return o;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(o.layout = layout_of(test_support::read_file(out))) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  if (o.layout) {
    std::this_thread::sleep_for(d.settle);
    std::string window, why;
    for (int i = 0; i < 50 && window.empty(); ++i) {
      const auto found =
          test_support::run_program({on_path("xdotool"), "search", "--pid", std::to_string(pid)}, {}, {}, 10s);
      window = found.out.substr(0, found.out.find('\n'));
      why = found.err;
      if (window.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(window.empty()) << "no pty_app window: " << why;
    if (!window.empty() && d.gestures) d.gestures(window, *o.layout);
  }
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(d.ms) + 30s;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = test_support::read_file(out);
  return o;
}

void click_at(const std::string& window, std::pair<int, int> at, int repeat = 1) {
  xdo({"mousemove", "--window", window, std::to_string(at.first), std::to_string(at.second)});
  std::this_thread::sleep_for(100ms);
  xdo({"click", "--repeat", std::to_string(repeat), "--delay", "110", "1"});
  std::this_thread::sleep_for(200ms);
}

void keys(const std::string& window, const std::vector<std::string>& chords) {
  std::vector<std::string> args{"key", "--window", window, "--delay", "60"};
  args.insert(args.end(), chords.begin(), chords.end());
  xdo(args);
  std::this_thread::sleep_for(300ms);
}

class PaneWindowSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
    if (on_path("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  }
};

const std::string NUMBERED = "i=1; while [ $i -le 200 ]; do echo \"line $i\"; i=$((i+1)); done; sleep 30";

// The first number in a copied "line N".
int line_number(const std::string& copied) {
  std::smatch m;
  static const std::regex re(R"(line (\d+))");
  return std::regex_search(copied, m, re) ? std::stoi(m[1]) : -1;
}

}  // namespace

TEST_F(PaneWindowSerial, TheWheelScrollsBackBeforeATripleClickCopiesALine) {
  auto copy_top_row = [](bool wheel) {
    Drive d;
    d.script = NUMBERED;
    d.gestures = [wheel](const std::string& w, const Layout& l) {
      xdo({"mousemove", "--window", w, std::to_string(int(l.x + l.w / 2)), std::to_string(int(l.y + l.h / 2))});
      if (wheel) {
        xdo({"click", "--repeat", "3", "--delay", "60", "4"});
        std::this_thread::sleep_for(800ms);  // smooth scrolling settles
      }
      click_at(w, l.cell(2, 0), 3);
      keys(w, {"ctrl+shift+c"});
    };
    return run(d);
  };
  const Outcome plain = copy_top_row(false);
  const Outcome wheeled = copy_top_row(true);
  ASSERT_TRUE(plain.layout) << plain.out;
  const int a = line_number(section(plain.out, "clipboard")), b = line_number(section(wheeled.out, "clipboard"));
  EXPECT_GT(a, 0) << plain.out;
  EXPECT_GT(b, 0) << wheeled.out;
  EXPECT_LT(b, a) << "with the wheel: " << b << ", without: " << a;
  // A whole line was selected.
  EXPECT_EQ(section(plain.out, "clipboard"), "line " + std::to_string(a)) << plain.out;
}

TEST_F(PaneWindowSerial, ADoubleClickCopiesOneWord) {
  Drive d;
  d.script = "echo 'alpha bravo charlie'; sleep 30";
  d.gestures = [](const std::string& w, const Layout& l) {
    click_at(w, l.cell(8, 0), 2);
    keys(w, {"ctrl+shift+c"});
  };
  const Outcome o = run(d);
  ASSERT_TRUE(o.layout) << o.out;
  EXPECT_EQ(section(o.out, "clipboard"), "bravo") << o.out;
}

TEST_F(PaneWindowSerial, ClicksReachAProgramAsMouseReportsAndShiftDragSelects) {
  Drive d;
  d.script = "printf '\\033[?1000h\\033[?1006h'; exec '" + test_support::fake_exe("term_shell").string() + "'";
  d.gestures = [](const std::string& w, const Layout& l) {
    click_at(w, l.cell(2, 1));
    // Shift-drag: selects locally, nothing is reported.
    const auto a = l.cell(-0.3f, 0), b = l.cell(8, 0);  // from the left half of the first cell
    xdo({"mousemove", "--window", w, std::to_string(a.first), std::to_string(a.second)});
    xdo({"keydown", "shift"});
    xdo({"mousedown", "1"});
    std::this_thread::sleep_for(100ms);
    xdo({"mousemove", "--window", w, std::to_string(b.first), std::to_string(b.second)});
    std::this_thread::sleep_for(100ms);
    xdo({"mouseup", "1"});
    xdo({"keyup", "shift"});
    std::this_thread::sleep_for(200ms);
    keys(w, {"ctrl+shift+c"});
  };
  const Outcome o = run(d);
  ASSERT_TRUE(o.layout) << o.out;
  // Press and release at column 3, row 2, and nothing else.
  EXPECT_NE(o.out.find("WXREADY> <1b><5b><3c><30><3b><33><3b><32><4d><1b><5b><3c><30><3b><33><3b><32><6d>\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(section(o.out, "clipboard").substr(0, 8), "WXPROMPT") << o.out;
}

TEST_F(PaneWindowSerial, TheCtrlFSwitchDecidesWhereCtrlFGoes) {
  const std::string shell = "exec '" + test_support::fake_exe("term_shell").string() + "'";
  for (const auto& [value, reaches] : {std::pair{"off", true}, std::pair{"OFF", false}}) {
    Drive d;
    d.script = shell;
    d.env = {std::string("WENDRIX_SEARCH_CTRL_F=") + value};
    d.extra = {};
    d.gestures = [](const std::string& w, const Layout&) {
      keys(w, {"ctrl+f", "Escape", "ctrl+shift+f", "Escape", "a"});
    };
    const Outcome o = run(d);
    ASSERT_TRUE(o.layout) << o.out;
    // "a" always arrives; Ctrl+F only with "off"; Ctrl+Shift+F never.
    const std::string want = reaches ? "WXREADY> <06><1b><61>" : "WXREADY> <61>";
    EXPECT_NE(o.out.find(want + "\n"), std::string::npos) << value << "\n" << o.out;
  }
}

TEST_F(PaneWindowSerial, TheFindBarCountsHitsAndEscapeGivesTheKeysBack) {
  const fs::path png = test_support::sandbox() / "find.png";
  Drive d;
  d.script = "echo 'one needle'; echo 'two needle'; echo 'three needle'; exec '" +
             test_support::fake_exe("term_shell").string() + "'";
  d.extra = {"--png", png.string()};
  d.ms = 7000;
  d.gestures = [](const std::string& w, const Layout&) {
    keys(w, {"ctrl+shift+f"});
    xdo({"type", "--window", w, "--delay", "60", "needle"});
  };
  const Outcome bar = run(d);
  ASSERT_TRUE(bar.layout) << bar.out;
  ASSERT_TRUE(fs::exists(png)) << bar.out;
  // The typed query never reached the program.
  EXPECT_TRUE(std::regex_search(bar.out, std::regex("WXREADY> ?\n"))) << bar.out;
  const std::string bytes = test_support::read_file(png);
  const auto img = util::png::decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(img);
  // The bar: the raised surface colour spans its width at its top right.
  const Layout& l = *bar.layout;
  const float w = std::clamp(l.w - 20, 140.0f, 328.0f);
  int lit = 0, dark = 0;
  const std::uint32_t y = std::uint32_t(l.y + 6 + 16);
  for (std::uint32_t x = std::uint32_t(l.x + l.w - 12 - w + 8); x < std::uint32_t(l.x + l.w - 20); ++x) {
    const auto* p = img->rgba.data() + (std::size_t(y) * img->width + x) * 4;
    lit += p[0] + p[1] + p[2] > 420;
    dark += p[0] + p[1] + p[2] < 420;
  }
  EXPECT_GT(lit, 10) << "text on the bar";
  EXPECT_GT(dark, 100) << "the bar's surface";

  Drive again;
  again.script = d.script;
  again.extra = {};
  again.gestures = [](const std::string& w, const Layout&) {
    keys(w, {"ctrl+shift+f"});
    xdo({"type", "--window", w, "--delay", "60", "needle"});
    std::this_thread::sleep_for(300ms);
    keys(w, {"Escape", "b"});
  };
  const Outcome closed = run(again);
  EXPECT_NE(closed.out.find("WXREADY> <62>\n"), std::string::npos) << closed.out;
}

TEST_F(PaneWindowSerial, CopiesAreTidiedUnlessThePreferenceSaysNo) {
  // A list item the program wrapped itself at 70 to 80 columns, a row with a
  // clock and a row with a bar.
  const std::string script =
      "printf '%s\\n' "
      "'- The tool printed this sentence as running text and broke it itself at' "
      "'  the width of the pane, so that a plain copy would carry a line break' "
      "'  and an indent for every row of the paragraph that it wrapped onto it.' "
      "'status   12:04 PM' "
      "'meter \xe2\x96\x90'; sleep 30";
  auto copy_all = [&](bool tidy) {
    test_support::write_file(fs::path(std::getenv("WENDRIX_ROOT")) / ".wendrix_ui.json",
                             tidy ? "{}" : "{\"wendrix.terminal-copy-tidy\": false}");
    Drive d;
    d.script = script;
    d.gestures = [](const std::string& w, const Layout& l) {
      const auto a = l.cell(-0.3f, 0), b = l.cell(20, 4);
      xdo({"mousemove", "--window", w, std::to_string(a.first), std::to_string(a.second)});
      xdo({"mousedown", "1"});
      std::this_thread::sleep_for(100ms);
      xdo({"mousemove", "--window", w, std::to_string(a.first + 20), std::to_string(a.second + 10)});
      std::this_thread::sleep_for(100ms);
      xdo({"mousemove", "--window", w, std::to_string(b.first), std::to_string(b.second)});
      std::this_thread::sleep_for(100ms);
      xdo({"mouseup", "1"});
      std::this_thread::sleep_for(200ms);
      keys(w, {"ctrl+shift+c"});
    };
    return run(d);
  };
  const Outcome tidied = copy_all(true);
  ASSERT_TRUE(tidied.layout) << tidied.out;
  EXPECT_EQ(section(tidied.out, "clipboard"),
            "- The tool printed this sentence as running text and broke it itself at the width of the pane, so that "
            "a plain copy would carry a line break and an indent for every row of the paragraph that it wrapped onto "
            "it.\nstatus\nmeter")
      << tidied.out;
  const Outcome raw = copy_all(false);
  const std::string kept = section(raw.out, "clipboard");
  EXPECT_NE(kept.find("itself at\n  the width"), std::string::npos) << raw.out;
  EXPECT_NE(kept.find("12:04 PM"), std::string::npos) << raw.out;
}
