// Test-only stand-in for an engine's command-line tool ("claude", "codex",
// "agy", ...): copied or linked into a temporary folder under the engine's
// program name and started the way the program starts the real one.
//
// Environment:
//   ENGINE_CLI_VERSION  printed (with a line feed) for "--version"
//   ENGINE_CLI_RECORD   file that receives one JSON record of this start:
//                       {"program", "argv", "cwd", "env", "files"} where
//                       "files" maps every argument or environment value that
//                       names an existing regular file to its contents
//   ENGINE_CLI_SCRIPT   file of steps played after that, one per line:
//                         print <text>    line on standard output
//                         stderr <text>   line on standard error
//                         sleep <ms>
//                         hang            never ends on its own
//                         exit <code>
//                         hooks <event> <file>  runs, with /bin/sh and the
//                           file on standard input, every hook command of
//                           that event in the settings file named after
//                           "--settings" (Claude Code's hook format)
// Without a script the program exits 0.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool small_file(const std::string& path) {
  struct stat st{};
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size < (1 << 20);
}

void record(int argc, char** argv) {
  const char* out = std::getenv("ENGINE_CLI_RECORD");
  if (!out || !*out) return;
  nlohmann::ordered_json rec;
  std::string program = argv[0];
  rec["program"] = program.substr(program.rfind('/') + 1);
  rec["argv"] = nlohmann::ordered_json::array();
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (int i = 0; i < argc; ++i) {
    rec["argv"].push_back(argv[i]);
    if (i > 0 && small_file(argv[i])) files[argv[i]] = slurp(argv[i]);
  }
  char cwd[4096];
  rec["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  nlohmann::ordered_json env = nlohmann::ordered_json::object();
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string value = kv.substr(eq + 1);
    env[kv.substr(0, eq)] = value;
    if (small_file(value)) files[value] = slurp(value);
  }
  rec["env"] = std::move(env);
  rec["files"] = std::move(files);
  std::string tmp = std::string(out) + ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << rec.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  std::rename(tmp.c_str(), out);
}

std::string settings_path;

void run_hooks(const std::string& arg) {
  auto sp = arg.find(' ');
  const std::string event = arg.substr(0, sp), input = sp == std::string::npos ? "" : arg.substr(sp + 1);
  auto settings = nlohmann::ordered_json::parse(slurp(settings_path), nullptr, false);
  if (settings.is_discarded() || !settings.contains("hooks") || !settings["hooks"].contains(event)) return;
  for (const auto& group : settings["hooks"][event])
    for (const auto& h : group.value("hooks", nlohmann::ordered_json::array())) {
      std::string cmd = h.value("command", "") + " < '" + input + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "hook failed: %s\n", cmd.c_str());
    }
}

int play_script() {
  const char* script = std::getenv("ENGINE_CLI_SCRIPT");
  if (!script || !*script) return 0;
  std::istringstream lines(slurp(script));
  std::string line;
  while (std::getline(lines, line)) {
    auto sp = line.find(' ');
    std::string step = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (step == "print") {
      std::printf("%s\n", arg.c_str());
      std::fflush(stdout);
    } else if (step == "stderr") {
      std::fprintf(stderr, "%s\n", arg.c_str());
      std::fflush(stderr);
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    } else if (step == "hang") {
      for (;;) ::pause();
    } else if (step == "hooks") {
      run_hooks(arg);
    } else if (step == "exit") {
      return std::atoi(arg.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  record(argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--settings") settings_path = argv[i + 1];
  if (argc == 2 && std::string(argv[1]) == "--version") {
    if (const char* v = std::getenv("ENGINE_CLI_VERSION")) {
      std::printf("%s\n", v);
      std::fflush(stdout);
    }
  }
  return play_script();
}
