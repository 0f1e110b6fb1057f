// How fast the quick-open index reads a folder: from the walk's start to the
// delivered index (the owner's collect polling as a frame would), against
// `find ROOT -type f` listing the same tree into a pipe, in the same run.
//
//   quick-open-bench [--files N] [--runs N]
//
// Builds a tree of N files (default 20,000) in nested folders of a new
// temporary folder, warms the page cache with one run of each, then
// alternates the two; prints every run, the median and best of each in
// files per second, and the load average before and after.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quick_open/quick_open.hpp"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// N files, 100 per folder, folders two deep under 20 top folders.
void build_tree(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    const int folder = i / 100;
    const fs::path dir = root / ("top" + std::to_string(folder % 20)) / ("mid" + std::to_string(folder / 20)) /
                         ("leaf" + std::to_string(folder));
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("file_" + std::to_string(i) + ".rs"));
  }
}

// Seconds from the walk's start to its delivery; `files` gets the count.
double index_run(const fs::path& root, std::size_t& files) {
  quick_open::Index index;
  const auto t0 = Clock::now();
  index.set_root(root);
  index.ensure_walk();
  while (index.in_flight) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    index.collect();
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  files = index.entries.size();
  return s;
}

// Seconds for `find ROOT -type f` to list the tree into a pipe read here.
double find_run(const fs::path& root, std::size_t& files) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<std::string> argv = {"find", root.string(), "-type", "f"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "find", &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  files = 0;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) files += std::count(buf, buf + n, '\n');
  ::close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void summary(const char* what, std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  std::printf("%-22s median %9.0f files/s   best %9.0f files/s\n", what, rates[rates.size() / 2], rates.back());
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20000, runs = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") files = std::atoi(argv[i + 1]);
    else if (flag == "--runs") runs = std::atoi(argv[i + 1]);
  }
  if (files <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: quick-open-bench [--files N] [--runs N]\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = fs::path(tmp && *tmp ? tmp : "/tmp");
  std::string templ = (base / "quick-open-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = templ;
  std::printf("load average before: %s\n", load_average().c_str());
  build_tree(root, files);
  std::printf("tree: %d files in nested folders under %s\n", files, root.c_str());

  std::size_t n = 0;
  index_run(root, n);
  find_run(root, n);
  std::vector<double> index_rates, find_rates;
  for (int r = 0; r < runs; ++r) {
    std::size_t a = 0, b = 0;
    const double ti = index_run(root, a);
    const double tf = find_run(root, b);
    if (tf < 0) {
      std::fprintf(stderr, "find could not be run\n");
      fs::remove_all(root);
      return 1;
    }
    index_rates.push_back(a / ti);
    find_rates.push_back(b / tf);
    std::printf("run %2d  index %6zu files %7.2f ms   find %6zu files %7.2f ms\n", r + 1, a, ti * 1e3, b, tf * 1e3);
  }
  summary("quick_open index walk", index_rates);
  summary("find -type f", find_rates);
  std::printf("load average after: %s\n", load_average().c_str());
  fs::remove_all(root);
  return 0;
}
