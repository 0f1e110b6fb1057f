#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>
#include <string>

// Every test runs in its own sandbox: HOME, WENDRIX_ROOT, WENDRIX_DATA_DIR,
// the XDG folders and LOCALAPPDATA point into a fresh temporary folder that
// is removed after the test. No test touches a real user's files.
// FONTCONFIG_FILE names only the fonts scripts/setup installs, so that what
// a test measures in pixels does not depend on the machine's other fonts.
namespace test_support {

// The sandbox folder of the running test.
std::filesystem::path sandbox();

// Paths the sandbox environment points at.
std::filesystem::path home_dir();
std::filesystem::path program_root();  // WENDRIX_ROOT
std::filesystem::path data_root();     // WENDRIX_DATA_DIR
std::filesystem::path app_data_dir();  // LOCALAPPDATA

// Built programs.
std::filesystem::path wendrix_exe();
std::filesystem::path fake_exe(const std::string& name);
std::filesystem::path source_dir();

// Whole-file helpers for fixtures.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& contents);

// Sets (or, with none, unsets) an environment variable for the scope and
// puts the old value back at its end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Copies the fixture tree tests/fixtures/<name> into `dest`, replacing every
// "@KEY@" of `vars` in file names and contents (so that a tree can name the
// test's own folders). File times are the copy's: tests set the ones that
// matter.
void copy_fixture_tree(const std::string& name, const std::filesystem::path& dest,
                       const std::vector<std::pair<std::string, std::string>>& vars = {});

// Copies a built fake under another name into a folder (created when
// missing), executable; returns the copy's path.
std::filesystem::path install_fake_as(const std::string& fake, const std::filesystem::path& dir,
                                      const std::string& name);

// The fake engine program (fakes/engine_cli) as `claude` in the sandbox's
// "bin" folder, first on PATH for the scope, answering "--version" with 2.0.0.
// Installs the fake engine as "claude" in the sandbox's "bin" folder and
// gives a PATH value with that folder first.
std::string path_with_fake_claude();

class FakeClaudeOnPath {
 public:
  FakeClaudeOnPath();
  std::filesystem::path bin() const;

 private:
  ScopedEnv path_;
  ScopedEnv version_;
};

}  // namespace test_support
