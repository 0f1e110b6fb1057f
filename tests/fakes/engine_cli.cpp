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
//   ENGINE_CLI_STARTED  file created when the program runs as an agent
//                       (for anything but "--version" and a model listing:
//                       "models", or Claude Code's "--bare" discovery)
//   ENGINE_CLI_COUNT    file that gets one line appended on every start
//   ENGINE_CLI_SCRIPT   file of steps played after that, one per line:
//                         print <text>    line on standard output
//                         stderr <text>   line on standard error
//                         sleep <ms>
//                         hang            never ends on its own
//                         claude-list-models <file>  Claude Code's control
//                           protocol: reads one line from standard input
//                           (written to ENGINE_CLI_STDIN when set) and, when
//                           it is the compact "list_models" request, prints a
//                           few other stream-JSON lines and then the
//                           "control_response" whose "models" is the JSON
//                           array of the file
//                         grok-models     a "models" listing: a heading and
//                           bullets "* <name> (<remark>)"
//                         exit <code>
//                         flood <bytes>   that many "x" on standard output
//                         fork-hold <ms>  a child that keeps standard
//                           output open for that long, then the step after
//                         opencode-listing  a verbose model listing: a
//                           header line, models each followed by a JSON
//                           block over several lines (variants, a nested
//                           object, a block that does not parse)
//                         agy-models <name>...  a heading, a blank line
//                           and each name wrapped in colour sequences
//                         hooks <event> <file>  runs, with /bin/sh and the
//                           file on standard input, every hook command of
//                           that event in the settings file named after
//                           "--settings" (Claude Code's hook format)
//                         kimi-hooks <event> <file>  the same for the
//                           "[[hooks]]" entries of $KIMI_CODE_HOME/config.toml
//                           (else ~/.kimi-code/config.toml)
//                         grok-hooks <event> <file>  the same for every hook
//                           file in ~/.grok/hooks
//                       and write a session store the way the engine does,
//                       for the current folder:
//                         claude-transcript <id> <summary>
//                           $CLAUDE_CONFIG_DIR/projects (else ~/.claude/
//                           projects)/<folder slug>/<id>.jsonl
//                         codex-rollout <id>  a rollout under
//                           $CODEX_HOME/sessions (else ~/.codex/sessions):
//                           the session meta line, then a developer message
//                           holding the "developer_instructions" setting
//                           given with -c
//                         muse-session <id>  $XDG_DATA_HOME/muse/sessions
//                           /<year>/<month>/<day>/<id>/session.jsonl with
//                           the workspace record
//                         agy-conversation <id>  the folder's entry in
//                           $WENDRIX_AGY_HOME/cache/last_conversations.json
//                           and conversations/<id>.db
// Without a script the program exits 0.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <cctype>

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

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string settings_path;
std::vector<std::string> args;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string home() { return env_or("HOME", "/"); }

std::string current_dir() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? cwd : "";
}

void write_text(const fs::path& file, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | mode) << text;
}

void run_hook_command(const std::string& command, const std::string& input) {
  std::string cmd = command + " < '" + input + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "hook failed: %s\n", cmd.c_str());
}

// Claude Code's and Grok's hook documents: {"hooks": {event: [{"hooks": [...]}]}}.
void run_json_hooks(const std::string& document, const std::string& event, const std::string& input) {
  auto settings = Json::parse(document, nullptr, false);
  if (settings.is_discarded() || !settings.contains("hooks") || !settings["hooks"].contains(event)) return;
  for (const auto& group : settings["hooks"][event])
    for (const auto& h : group.value("hooks", Json::array())) run_hook_command(h.value("command", ""), input);
}

std::pair<std::string, std::string> event_and_input(const std::string& arg) {
  auto sp = arg.find(' ');
  return {arg.substr(0, sp), sp == std::string::npos ? "" : arg.substr(sp + 1)};
}

void run_hooks(const std::string& arg) {
  const auto [event, input] = event_and_input(arg);
  run_json_hooks(slurp(settings_path), event, input);
}

void run_grok_hooks(const std::string& arg) {
  const auto [event, input] = event_and_input(arg);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(home()) / ".grok" / "hooks", ec))
    if (e.path().extension() == ".json") run_json_hooks(slurp(e.path()), event, input);
}

// The "[[hooks]]" tables of a TOML file, read as far as Kimi's hook entries
// need: `event = "..."` and `command = "..."` (a basic string).
void run_kimi_hooks(const std::string& arg) {
  const auto [event, input] = event_and_input(arg);
  const fs::path config = fs::path(env_or("KIMI_CODE_HOME", home() + "/.kimi-code")) / "config.toml";
  std::istringstream lines(slurp(config));
  std::string line, entry_event, command;
  bool in_hook = false;
  auto finish = [&] {
    if (in_hook && entry_event == event && !command.empty()) run_hook_command(command, input);
    entry_event.clear();
    command.clear();
  };
  auto value = [](const std::string& l) {
    auto eq = l.find('=');
    auto v = Json::parse(l.substr(eq + 1), nullptr, false);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind('[', 0) == 0) {
      finish();
      in_hook = line == "[[hooks]]";
    } else if (in_hook && line.rfind("event", 0) == 0) {
      entry_event = value(line);
    } else if (in_hook && line.rfind("command", 0) == 0) {
      command = value(line);
    }
  }
  finish();
}

std::string slug(const std::string& folder) {
  std::string out = folder;
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

void claude_transcript(const std::string& arg) {
  const auto [id, summary] = event_and_input(arg);
  const fs::path projects = fs::path(env_or("CLAUDE_CONFIG_DIR", home() + "/.claude")) / "projects";
  Json user = {{"type", "user"}, {"message", {{"role", "user"}, {"content", "hello"}}}, {"sessionId", id}};
  write_text(projects / slug(current_dir()) / (id + ".jsonl"),
             Json({{"type", "summary"}, {"summary", summary}}).dump() + "\n" + user.dump() + "\n");
}

std::string today(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

void codex_rollout(const std::string& id) {
  std::string instructions;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-c" && args[i + 1].rfind("developer_instructions=", 0) == 0) {
      auto v = Json::parse(args[i + 1].substr(23), nullptr, false);
      if (v.is_string()) instructions = v.get<std::string>();
    }
  const fs::path dir = fs::path(env_or("CODEX_HOME", home() + "/.codex")) / "sessions" / today("%Y/%m/%d");
  Json meta = {{"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", current_dir()}, {"originator", "codex_cli_rs"}}}};
  Json dev = {{"type", "response_item"},
              {"payload",
               {{"type", "message"}, {"role", "developer"},
                {"content", Json::array({{{"type", "input_text"}, {"text", instructions}}})}}}};
  write_text(dir / ("rollout-" + today("%Y-%m-%dT%H-%M-%S") + "-" + id + ".jsonl"),
             meta.dump() + "\n" + dev.dump() + "\n");
}

void muse_session(const std::string& id) {
  const fs::path dir =
      fs::path(env_or("XDG_DATA_HOME", home() + "/.local/share")) / "muse" / "sessions" / today("%Y/%m/%d") / id;
  Json rec = {{"payload_type", "session.workspace_branch.observed"},
              {"payload", {{"record", {{"workspace_root", current_dir()}, {"branch", "main"}}}}}};
  write_text(dir / "session.jsonl", Json({{"payload_type", "session.started"}}).dump() + "\n" + rec.dump() + "\n");
}

void agy_conversation(const std::string& id) {
  const fs::path home_dir = env_or("WENDRIX_AGY_HOME", home() + "/.gemini/antigravity-cli");
  const fs::path cache = home_dir / "cache" / "last_conversations.json";
  auto j = Json::parse(slurp(cache), nullptr, false);
  if (j.is_discarded() || !j.is_object()) j = Json::object();
  j[current_dir()] = id;
  write_text(cache, j.dump());
  write_text(home_dir / "conversations" / (id + ".db"), "SQLite format 3");
}

const char* kOpencodeListing =
    "Models available:\n"
    "anthropic/claude-x\n"
    "{\n"
    "  \"name\": \"Claude X\",\n"
    "  \"limit\": {\"context\": 200000, \"nested\": {\"a\": 1}},\n"
    "  \"variants\": {\n"
    "    \"low\": {\"thinking\": {\"budget\": 1}},\n"
    "    \"medium\": {\"thinking\": {\"budget\": 2}},\n"
    "    \"high\": {\"thinking\": {\"budget\": 3}}\n"
    "  }\n"
    "}\n"
    "openai/gpt-y\n"
    "{\n"
    "  \"name\": \"GPT Y\",\n"
    "  \"variants\": {\"minimal\": {\"effort\": \"minimal\"}, \"max\": {\"effort\": \"max\"}}\n"
    "}\n"
    "lmstudio/qwen/qwen3-8b\n"
    "{\n"
    "  \"name\": \"Listed Qwen\", \"variants\": {}\n"
    "}\n"
    "broken/model\n"
    "{\n"
    "  \"name\": oops\n"
    "}\n"
    "not/a-header\n"
    "plain line\n"
    "LMStudio/upper\n"
    "{\n"
    "}\n";

constexpr const char* kListModelsRequest =
    R"({"type":"control_request","request_id":"wendrix-model-discovery","request":{"subtype":"list_models"}})";

void claude_list_models(const std::string& fixture) {
  std::string line;
  std::getline(std::cin, line);
  if (const char* out = std::getenv("ENGINE_CLI_STDIN"); out && *out) std::ofstream(out, std::ios::binary) << line;
  if (line != kListModelsRequest) return;
  auto models = Json::parse(slurp(fixture), nullptr, false);
  if (models.is_discarded()) models = Json::array();
  std::printf("%s\n", R"({"type":"system","subtype":"init","model":"claude-opus-5"})");
  std::printf("%s\n", R"({"type":"control_response","response":{"subtype":"error","error":"not yet"}})");
  std::printf("%s\n", R"({"type":"control_response", broken)");
  std::printf("%s\n", R"({"type":"control_response","response":{"subtype":"success","response":{"models":[]}}})");
  Json reply = {{"type", "control_response"},
                {"response",
                 {{"subtype", "success"}, {"request_id", "wendrix-model-discovery"}, {"response", {{"models", models}}}}}};
  std::printf("  %s\r\n", reply.dump().c_str());
  std::printf("%s\n", R"({"type":"result","subtype":"success"})");
  std::fflush(stdout);
}

const char* kGrokListing =
    "Available models:\n"
    "\x1b[1m* grok-4.6 (new)\x1b[0m\n"
    "* grok-4.5-fast (default)\n"
    "* grok-code-1 (beta, grok-)\n"
    "* grok- (too short)\n"
    "* grok-4.6 (again)\n";

void flood(long long bytes) {
  std::string chunk(65536, 'x');
  while (bytes > 0) {
    const auto n = static_cast<std::size_t>(std::min<long long>(bytes, static_cast<long long>(chunk.size())));
    if (std::fwrite(chunk.data(), 1, n, stdout) != n) return;
    bytes -= static_cast<long long>(n);
  }
  std::fflush(stdout);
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
    } else if (step == "flood") {
      flood(std::atoll(arg.c_str()));
    } else if (step == "fork-hold") {
      std::fflush(stdout);
      if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
        std::_Exit(0);
      }
    } else if (step == "opencode-listing") {
      std::fputs(kOpencodeListing, stdout);
      std::fflush(stdout);
    } else if (step == "agy-models") {
      std::printf("Available models:\n\n");
      std::istringstream names(arg);
      for (std::string n; names >> n;) std::printf("\x1b[1;32m%s\x1b[0m\n", n.c_str());
      std::fflush(stdout);
    } else if (step == "claude-list-models") {
      claude_list_models(arg);
    } else if (step == "grok-models") {
      std::fputs(kGrokListing, stdout);
      std::fflush(stdout);
    } else if (step == "hang") {
      for (;;) ::pause();
    } else if (step == "hooks") {
      run_hooks(arg);
    } else if (step == "kimi-hooks") {
      run_kimi_hooks(arg);
    } else if (step == "grok-hooks") {
      run_grok_hooks(arg);
    } else if (step == "claude-transcript") {
      claude_transcript(arg);
    } else if (step == "codex-rollout") {
      codex_rollout(arg);
    } else if (step == "muse-session") {
      muse_session(arg);
    } else if (step == "agy-conversation") {
      agy_conversation(arg);
    } else if (step == "exit") {
      return std::atoi(arg.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  record(argc, argv);
  if (const char* count = std::getenv("ENGINE_CLI_COUNT"); count && *count)
    std::ofstream(count, std::ios::app) << "start\n";
  args.assign(argv, argv + argc);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--settings") settings_path = argv[i + 1];
  const bool version = argc == 2 && std::string(argv[1]) == "--version";
  // "models" is Grok's listing; "--bare" opens Claude Code's model discovery.
  const bool listing = argc >= 2 && (std::string(argv[1]) == "models" || std::string(argv[1]) == "--bare");
  if (const char* started = std::getenv("ENGINE_CLI_STARTED"); started && *started && !version && !listing) {
    std::ofstream(started, std::ios::app).close();
  }
  if (version) {
    if (const char* v = std::getenv("ENGINE_CLI_VERSION")) {
      std::printf("%s\n", v);
      std::fflush(stdout);
    }
  }
  return play_script();
}
