// Every package the build, the built programs and the tests use must come
// from scripts/setup: a fresh machine has only what that script installs.
// The headers the compiler read (Ninja's dependency log), the shared
// libraries the built executables load and the outside programs the suite
// names are mapped to their Debian packages, and each package must be on
// the setup list, pulled in by one there, or essential/required.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/env.hpp"

namespace fs = std::filesystem;

namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Standard output of a shell command; standard error is dropped.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// "libc6:amd64 (>= 2.34)" -> "libc6".
std::string package_name(std::string s) {
  s = trim(s);
  s = s.substr(0, s.find_first_of(" (:"));
  return s;
}

bool on_path_prefix(const fs::path& p, const fs::path& dir) {
  auto rel = p.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

// The PACKAGES=( ... ) list of the setup script.
std::set<std::string> setup_list(const fs::path& script) {
  std::ifstream in(script);
  std::set<std::string> out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    if (!inside) {
      auto at = line.find("PACKAGES=(");
      if (at == std::string::npos) continue;
      inside = true;
      line = line.substr(at + 10);
    }
    const auto close = line.find(')');
    std::istringstream words(line.substr(0, close));
    for (std::string w; words >> w;) out.insert(w);
    if (close != std::string::npos) break;
  }
  return out;
}

// Installed packages, what each depends on (every installed alternative),
// and which are essential or required.
struct Installed {
  std::map<std::string, std::set<std::string>> depends;
  std::set<std::string> base;  // essential or priority required
};

Installed installed_packages() {
  Installed db;
  std::map<std::string, std::set<std::string>> providers;
  std::map<std::string, std::vector<std::string>> raw;
  const std::string fmt =
      "${Package}\\t${db:Status-Abbrev}\\t${Essential}\\t${Priority}\\t${Provides}\\t${Depends}, ${Pre-Depends}\\n";
  for (const auto& line : lines_of(run("dpkg-query -W -f=" + shell_quote(fmt)))) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    if (f.size() < 6 || f[1].rfind("ii", 0) != 0) continue;
    const std::string& name = f[0];
    db.depends[name];
    if (f[2] == "yes" || f[3] == "required") db.base.insert(name);
    std::istringstream prov(f[4]);
    for (std::string p; std::getline(prov, p, ',');) {
      if (!package_name(p).empty()) providers[package_name(p)].insert(name);
    }
    std::istringstream deps(f[5]);
    for (std::string clause; std::getline(deps, clause, ',');) {
      std::istringstream alts(clause);
      for (std::string alt; std::getline(alts, alt, '|');) {
        if (!package_name(alt).empty()) raw[name].push_back(package_name(alt));
      }
    }
  }
  for (const auto& [name, wanted] : raw) {
    for (const auto& w : wanted) {
      if (db.depends.count(w)) db.depends[name].insert(w);
      for (const auto& p : providers[w]) db.depends[name].insert(p);
    }
  }
  return db;
}

std::set<std::string> closure(const Installed& db, const std::set<std::string>& roots) {
  std::set<std::string> seen;
  std::deque<std::string> todo(roots.begin(), roots.end());
  while (!todo.empty()) {
    std::string p = todo.front();
    todo.pop_front();
    if (!seen.insert(p).second) continue;
    auto it = db.depends.find(p);
    if (it == db.depends.end()) continue;
    for (const auto& d : it->second) todo.push_back(d);
  }
  return seen;
}

// Headers outside the checkout and the build folder that the compiler read.
std::set<fs::path> headers_read(const fs::path& build, const fs::path& source) {
  std::set<fs::path> out;
  for (const auto& line : lines_of(run("ninja -C " + shell_quote(build.string()) + " -t deps"))) {
    if (line.rfind("    /", 0) != 0) continue;
    fs::path p = fs::path(trim(line)).lexically_normal();
    if (on_path_prefix(p, source) || on_path_prefix(p, build)) continue;
    out.insert(p);
  }
  return out;
}

bool is_elf_executable(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) return false;
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && std::string(magic, 4) == "\x7f" "ELF";
}

// The shared libraries the built executables load, resolved by ldconfig.
std::set<fs::path> libraries_loaded(const fs::path& build, std::vector<std::string>& problems) {
  std::string exes;
  for (auto it = fs::recursive_directory_iterator(build); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "CMakeFiles") {
      it.disable_recursion_pending();
      continue;
    }
    if (is_elf_executable(it->path())) exes += " " + shell_quote(it->path().string());
  }
  std::set<std::string> needed;
  static const std::regex needed_re(R"(\(NEEDED\).*\[(.+)\])");
  for (const auto& line : lines_of(run("readelf -d" + exes))) {
    std::smatch m;
    if (std::regex_search(line, m, needed_re)) needed.insert(m[1]);
  }
  // "\tlibz.so.1 (libc6,x86-64) => /lib/x86_64-linux-gnu/libz.so.1"; the
  // native entries carry an architecture after "libc6,".
  std::map<std::string, fs::path> cache;
  static const std::regex cache_re(R"(^\s+(\S+) \(([^)]*)\) => (\S+))");
  for (const auto& line : lines_of(run("/sbin/ldconfig -p"))) {
    std::smatch m;
    if (!std::regex_search(line, m, cache_re)) continue;
    const bool native = m[2].str().find(',') != std::string::npos;
    if (native && !cache.count(m[1])) cache[m[1]] = m[3].str();
  }
  std::set<fs::path> out;
  for (const auto& n : needed) {
    if (auto it = cache.find(n); it != cache.end()) out.insert(it->second);
    else problems.push_back("the library " + n + " that a built program loads is not known to ldconfig");
  }
  return out;
}

// Outside programs the tests start (a word or path in a string cannot be told
// from a program the tests run, so they are listed here): a test that starts
// a new one adds it.
constexpr const char* TEST_PROGRAMS[] = {"sh", "bash", "tmux", "xdotool", "xvfb-run", "xauth", "Xvfb",
                                         "git", "ps", "vim", "less", "htop", "dbus-daemon", "cmake",
                                         "python3"};

// Outside programs the suite names: the list above and the words of the test
// scripts that are programs in the system folders.
std::map<fs::path, std::string> programs_named(const fs::path& source, std::vector<std::string>& problems) {
  std::map<std::string, std::string> words;  // word -> where it was seen
  for (const char* p : TEST_PROGRAMS) words.emplace(p, "tests/setup/package_guard_test.cpp");
  static const std::regex word_re(R"([A-Za-z][A-Za-z0-9_.+-]*)");
  auto scan = [&](const fs::path& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    for (std::sregex_iterator it(text.begin(), text.end(), word_re), end; it != end; ++it) {
      words.emplace(it->str(), fs::relative(file, source).string());
    }
  };
  for (const char* script : {"scripts/test", "scripts/build", "scripts/run"}) scan(source / script);

  std::map<fs::path, std::string> out;
  for (const auto& [word, where] : words) {
    bool found = false;
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
      const fs::path c = fs::path(dir) / word;
      if (::access(c.c_str(), X_OK) == 0 && fs::is_regular_file(c)) {
        out.emplace(c, where);
        found = true;
        break;
      }
    }
    if (!found && std::find(std::begin(TEST_PROGRAMS), std::end(TEST_PROGRAMS), word) != std::end(TEST_PROGRAMS)) {
      problems.push_back("the program " + word + " that the tests start is not installed");
    }
  }
  return out;
}

// The same file under the other half of the merged /usr (/lib and /usr/lib).
std::vector<fs::path> spellings(const fs::path& p) {
  std::vector<fs::path> out{p};
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (!ec && real != p) out.push_back(real);
  for (std::size_t i = 0, n = out.size(); i < n; ++i) {
    const std::string s = out[i].string();
    for (const char* top : {"/lib/", "/lib64/", "/bin/", "/sbin/"}) {
      const std::string t = top;
      if (s.rfind(t, 0) == 0) out.push_back("/usr" + s);
      if (s.rfind("/usr" + t, 0) == 0) out.push_back(s.substr(4));
    }
  }
  return out;
}

// The packages that own each file (dpkg -S); a file no package owns is absent.
std::map<fs::path, std::set<std::string>> owners(const std::set<fs::path>& files) {
  std::map<fs::path, std::set<std::string>> by_spelling;
  std::vector<std::string> all;
  for (const auto& f : files) {
    for (const auto& s : spellings(f)) all.push_back(s.string());
  }
  for (std::size_t at = 0; at < all.size(); at += 400) {
    std::string cmd = "dpkg-query -S";
    for (std::size_t i = at; i < std::min(all.size(), at + 400); ++i) cmd += " " + shell_quote(all[i]);
    for (const auto& line : lines_of(run(cmd))) {
      if (line.rfind("diversion ", 0) == 0) continue;
      const auto sep = line.find(": /");
      if (sep == std::string::npos) continue;
      std::istringstream pkgs(line.substr(0, sep));
      for (std::string p; std::getline(pkgs, p, ',');) by_spelling[line.substr(sep + 2)].insert(package_name(p));
    }
  }
  std::map<fs::path, std::set<std::string>> out;
  for (const auto& f : files) {
    for (const auto& s : spellings(f)) {
      if (auto it = by_spelling.find(s); it != by_spelling.end()) {
        out[f] = it->second;
        break;
      }
    }
  }
  return out;
}

struct Use {
  fs::path file;
  std::string what;  // "header", "library", "program named in tests/x.cpp"
};

// One line per package that is used but neither listed, pulled in by a
// listed package, nor essential/required; plus files no package owns.
std::vector<std::string> missing(const std::vector<Use>& uses, const std::map<fs::path, std::set<std::string>>& own,
                                 const Installed& db, const std::set<std::string>& listed) {
  std::set<std::string> roots = listed;
  roots.insert(db.base.begin(), db.base.end());
  const auto present = closure(db, roots);
  std::map<std::string, const Use*> first_use;
  std::vector<std::string> out;
  for (const auto& u : uses) {
    auto it = own.find(u.file);
    if (it == own.end()) {
      out.push_back("no Debian package owns the " + u.what + " " + u.file.string() + " (installed by hand?)");
      continue;
    }
    bool ok = std::any_of(it->second.begin(), it->second.end(), [&](const auto& p) { return present.count(p); });
    if (!ok) first_use.emplace(*it->second.begin(), &u);
  }
  for (const auto& [pkg, u] : first_use) {
    out.push_back(pkg + " is missing from scripts/setup: it provides the " + u->what + " " + u->file.string());
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "  " + x + "\n";
  return s;
}

}  // namespace

TEST(SetupPackages, EverythingTheBuildAndTestsUseComesFromTheSetupScript) {
  if (::access("/usr/bin/dpkg-query", X_OK) != 0) GTEST_SKIP() << "not a Debian system: no dpkg-query";
  const fs::path source = fs::canonical(test_support::source_dir());
  const fs::path build = fs::canonical(WENDRIX_BINARY_DIR);
  if (!fs::exists(build / ".ninja_deps")) {
    GTEST_SKIP() << "the headers read are taken from Ninja's dependency log; " << build << " has none";
  }

  const auto listed = setup_list(source / "scripts" / "setup");
  ASSERT_FALSE(listed.empty()) << "no PACKAGES=( ... ) list in scripts/setup";
  const Installed db = installed_packages();
  ASSERT_FALSE(db.base.empty()) << "dpkg-query listed no essential packages";
  for (const auto& p : listed) EXPECT_TRUE(db.depends.count(p)) << p << " is on the setup list but not installed";

  std::vector<std::string> problems;
  std::vector<Use> uses;
  const auto headers = headers_read(build, source);
  ASSERT_FALSE(headers.empty()) << "Ninja's dependency log of " << build << " names no outside header";
  for (const auto& h : headers) uses.push_back({h, "header"});
  for (const auto& l : libraries_loaded(build, problems)) uses.push_back({l, "library"});
  for (const auto& [p, where] : programs_named(source, problems)) uses.push_back({p, "program named in " + where});

  std::set<fs::path> files;
  for (const auto& u : uses) files.insert(u.file);
  const auto own = owners(files);

  auto report = missing(uses, own, db, listed);
  report.insert(report.end(), problems.begin(), problems.end());
  EXPECT_TRUE(report.empty()) << "add the package to PACKAGES in scripts/setup:\n" << joined(report);

  // Taking a needed package off the list is caught and named: every listed
  // package that owns a used file and that nothing else on the list pulls in.
  std::set<std::string> used_owners;
  for (const auto& [f, pkgs] : own) used_owners.insert(pkgs.begin(), pkgs.end());
  for (const auto& p : listed) {
    if (!used_owners.count(p)) continue;
    auto rest = listed;
    rest.erase(p);
    std::set<std::string> roots = rest;
    roots.insert(db.base.begin(), db.base.end());
    if (closure(db, roots).count(p)) continue;
    const auto without = missing(uses, own, db, rest);
    const bool named = std::any_of(without.begin(), without.end(),
                                   [&](const std::string& line) { return line.rfind(p + " is missing", 0) == 0; });
    EXPECT_TRUE(named) << "without " << p << " on the list the guard reports:\n" << joined(without);
  }
}
