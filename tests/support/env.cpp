#include "support/env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

extern char** environ;

namespace test_support {
namespace fs = std::filesystem;

namespace {

fs::path g_sandbox;

void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

// Variables of ours that a developer's shell might carry into a test run.
void clear_wendrix_environment() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (name.rfind("WENDRIX_", 0) == 0) names.push_back(name);
  }
  for (const auto& n : names) ::unsetenv(n.c_str());
}

// The font packages scripts/setup installs. Tests that measure pixels or
// grid sizes must not see whatever other fonts the machine has, so every
// test (and every program it starts) gets a fontconfig configuration that
// names only these packages' files.
constexpr const char* kSetupFontPackages[] = {"fonts-dejavu-core", "fonts-liberation", "fonts-noto-core"};

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Each package's font files, from dpkg's record of what it installed.
std::vector<fs::path> setup_font_files() {
  std::vector<fs::path> files;
  for (const char* pkg : kSetupFontPackages) {
    std::ifstream list(std::string("/var/lib/dpkg/info/") + pkg + ".list");
    for (std::string line; std::getline(list, line);) {
      const std::string ext = fs::path(line).extension().string();
      if (ext == ".ttf" || ext == ".otf" || ext == ".ttc") files.emplace_back(line);
    }
  }
  return files;
}

void write_font_config(const fs::path& sandbox) {
  static const std::vector<fs::path> files = setup_font_files();
  std::ostringstream conf;
  conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  std::vector<fs::path> dirs;
  for (const auto& f : files)
    if (std::find(dirs.begin(), dirs.end(), f.parent_path()) == dirs.end()) dirs.push_back(f.parent_path());
  for (const auto& d : dirs) conf << "  <dir>" << xml_escape(d.string()) << "</dir>\n";
  conf << "  <cachedir>" << xml_escape((sandbox / "xdg/cache/fontconfig").string()) << "</cachedir>\n";
  // Other fonts share these folders (fonts-noto-mono, fonts-dejavu-extra):
  // only the listed files are taken.
  conf << "  <selectfont>\n    <rejectfont><glob>*</glob></rejectfont>\n    <acceptfont>\n";
  for (const auto& f : files) conf << "      <glob>" << xml_escape(f.string()) << "</glob>\n";
  conf << "    </acceptfont>\n  </selectfont>\n";
  for (const auto& [generic, face] : {std::pair{"monospace", "DejaVu Sans Mono"},
                                      std::pair{"sans-serif", "DejaVu Sans"}, std::pair{"serif", "DejaVu Serif"}}) {
    conf << "  <alias><family>" << generic << "</family><prefer><family>" << face
         << "</family></prefer></alias>\n";
  }
  conf << "  <rescan><int>0</int></rescan>\n</fontconfig>\n";
  const fs::path path = sandbox / "fonts.conf";
  std::ofstream(path) << conf.str();
  ::setenv("FONTCONFIG_FILE", path.c_str(), 1);
  ::unsetenv("FONTCONFIG_PATH");
}

class SandboxListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::string tmpl = (fs::temp_directory_path() / "wendrix-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    g_sandbox = fs::path(tmpl);
    clear_wendrix_environment();
    for (const char* sub : {"home", "root", "data", "appdata", "xdg/data", "xdg/config",
                            "xdg/state", "xdg/cache", "xdg/runtime", "tmp"}) {
      fs::create_directories(g_sandbox / sub);
    }
    fs::permissions(g_sandbox / "xdg/runtime", fs::perms::owner_all, fs::perm_options::replace);
    set("HOME", g_sandbox / "home");
    set("WENDRIX_ROOT", g_sandbox / "root");
    set("WENDRIX_DATA_DIR", g_sandbox / "data");
    set("LOCALAPPDATA", g_sandbox / "appdata");
    set("XDG_DATA_HOME", g_sandbox / "xdg/data");
    set("XDG_CONFIG_HOME", g_sandbox / "xdg/config");
    set("XDG_STATE_HOME", g_sandbox / "xdg/state");
    set("XDG_CACHE_HOME", g_sandbox / "xdg/cache");
    set("XDG_RUNTIME_DIR", g_sandbox / "xdg/runtime");
    write_font_config(g_sandbox);
    // No test reaches the user's own session bus; bus tests start their own.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code ec;
    if (!g_sandbox.empty() && !std::getenv("WENDRIX_TEST_KEEP")) fs::remove_all(g_sandbox, ec);
    g_sandbox.clear();
  }
};

}  // namespace

fs::path sandbox() { return g_sandbox; }
fs::path home_dir() { return g_sandbox / "home"; }
fs::path program_root() { return g_sandbox / "root"; }
fs::path data_root() { return g_sandbox / "data"; }
fs::path app_data_dir() { return g_sandbox / "appdata"; }
fs::path wendrix_exe() { return WENDRIX_EXE; }
fs::path fake_exe(const std::string& name) { return fs::path(WENDRIX_FAKES_DIR) / name; }
fs::path source_dir() { return WENDRIX_SOURCE_DIR; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& contents) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << contents;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

fs::path install_fake_as(const std::string& fake, const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  const fs::path target = dir / name;
  fs::copy_file(fake_exe(fake), target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms(0755), fs::perm_options::replace);
  return target;
}

std::string path_with_fake_claude() {
  const fs::path bin = install_fake_as("engine_cli", sandbox() / "bin", "claude").parent_path();
  const char* path = std::getenv("PATH");
  return bin.string() + ":" + (path ? path : "/usr/bin:/bin");
}

FakeClaudeOnPath::FakeClaudeOnPath() : path_("PATH", path_with_fake_claude()), version_("ENGINE_CLI_VERSION", "2.0.0") {}

fs::path FakeClaudeOnPath::bin() const { return sandbox() / "bin"; }

void copy_fixture_tree(const std::string& name, const fs::path& dest,
                       const std::vector<std::pair<std::string, std::string>>& vars) {
  auto fill = [&](std::string text) {
    for (const auto& [key, value] : vars) {
      const std::string mark = "@" + key + "@";
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    }
    return text;
  };
  const fs::path root = source_dir() / "tests" / "fixtures" / name;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const fs::path target = dest / fill(e.path().lexically_relative(root).string());
    if (e.is_directory())
      fs::create_directories(target);
    else
      write_file(target, fill(read_file(e.path())));
  }
}

void install_sandbox_listener() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SandboxListener);
}

}  // namespace test_support
